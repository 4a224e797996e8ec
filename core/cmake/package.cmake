# The installed library as a package, besides the headers and libkavowsc.so:
#   lib/cmake/kavowsc/  kavowscConfig.cmake, kavowscConfigVersion.cmake and the
#                       export of kavowsc::kavowsc, for find_package(kavowsc CONFIG)
#   lib/pkgconfig/      kavowsc.pc, for pkg-config --cflags --libs kavowsc
# Both find the installed tree relative to themselves, so
# `cmake --install build --prefix P` works for any P.

# The package version: KAVO_VERSION when given, else the project's version,
# else 1.0.0.
if(NOT DEFINED KAVO_VERSION)
  if(PROJECT_VERSION)
    set(KAVO_VERSION "${PROJECT_VERSION}")
  else()
    set(KAVO_VERSION "1.0.0")
  endif()
endif()

include(CMakePackageConfigHelpers)
set(kavo_package_dir "lib/cmake/kavowsc")
install(EXPORT kavowscTargets NAMESPACE kavowsc:: DESTINATION "${kavo_package_dir}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/kavowscConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/kavowscConfig.cmake"
  INSTALL_DESTINATION "${kavo_package_dir}")
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/kavowscConfigVersion.cmake"
  VERSION "${KAVO_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kavowscConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/kavowscConfigVersion.cmake"
        DESTINATION "${kavo_package_dir}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/kavowsc.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/kavowsc.pc"
               @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kavowsc.pc" DESTINATION lib/pkgconfig)
