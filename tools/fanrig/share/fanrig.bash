# Bash completion for fanrig: its options, and the names of the dependents that
# `fanrig --list` reports. Needs nothing but bash itself.

_fanrig() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local word options_ended=0 i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    # --help, --version and --list stand alone: nothing may follow them.
    case $word in
      --help | -h | --version | --list) return 0 ;;
      --) options_ended=1 ;;
    esac
  done

  local candidates=()
  # The number after -j or --jobs: nothing to offer but the machine's cores.
  if ((!options_ended && COMP_CWORD > 1)); then
    case ${COMP_WORDS[COMP_CWORD - 1]} in
      -j | --jobs)
        COMPREPLY=($(compgen -W "$(nproc 2>/dev/null || echo 1)" -- "$current"))
        return 0
        ;;
    esac
  fi
  if ((!options_ended)) && [[ $current == -* ]]; then
    if ((COMP_CWORD == 1)); then
      candidates=(--dry-run -n --exit-code --jobs -j --list --help -h --version --)
    else
      candidates=(--dry-run -n --exit-code --jobs -j --)
    fi
  else
    # The first field of each line, the dependent's name; the program being
    # completed is asked, so that another build of fanrig lists its own.
    local name directory
    while IFS=$'\t' read -r name directory; do
      candidates+=("$name")
    done < <(command "${COMP_WORDS[0]}" --list 2>/dev/null)
  fi

  local candidate
  for candidate in "${candidates[@]}"; do
    [[ $candidate == "$current"* ]] && COMPREPLY+=("$candidate")
  done
  return 0
}

complete -F _fanrig fanrig
