# Stages the public headers into the build's header tree and removes what no
# longer has a source there, so that a deleted or renamed header does not
# linger. Run with cmake -P and:
#   SOURCE_DIR  the directory the header paths are relative to
#   STAGE_DIR   the header tree to write
#   HEADERS     the header paths, separated by '|'
#   STAMP       a file touched when staging is done
# A header whose content did not change keeps its time stamp, so nothing that
# depends on it rebuilds.

cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" headers "${HEADERS}")

foreach(header IN LISTS headers)
  get_filename_component(subdir "${STAGE_DIR}/${header}" DIRECTORY)
  file(MAKE_DIRECTORY "${subdir}")
  file(COPY_FILE "${SOURCE_DIR}/${header}" "${STAGE_DIR}/${header}" ONLY_IF_DIFFERENT)
endforeach()

file(GLOB_RECURSE staged RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
foreach(file IN LISTS staged)
  if(NOT file IN_LIST headers)
    file(REMOVE "${STAGE_DIR}/${file}")
  endif()
endforeach()

# Empty directories left behind, deepest first.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${STAGE_DIR}/*")
list(SORT entries ORDER DESCENDING)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    file(GLOB children "${entry}/*")
    if(NOT children)
      file(REMOVE_RECURSE "${entry}")
    endif()
  endif()
endforeach()

file(TOUCH "${STAMP}")
