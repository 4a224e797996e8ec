# Bash completion for fanrig: its options, the file that -f/--config and
# --report and the directory that --core take, the values of --color, and the
# names of the dependents that
# `fanrig --list` reports for the core and configuration the command line
# names. Needs nothing but bash itself.

# The text a shell word stands for, in the variable named $2: quotes and
# backslashes taken away, a leading "~" made $HOME. Nothing is expanded or run.
_fanrig_unquote() {
  local _word=$1 _text="" _quote="" _c _i
  if [[ $_word == "~" || $_word == "~/"* ]]; then _word=$HOME${_word:1}; fi
  for ((_i = 0; _i < ${#_word}; _i++)); do
    _c=${_word:_i:1}
    if [[ $_quote == "'" ]]; then
      if [[ $_c == "'" ]]; then _quote=""; else _text+=$_c; fi
    elif [[ $_quote == '"' ]]; then
      if [[ $_c == '"' ]]; then
        _quote=""
      elif [[ $_c == '\' && ${_word:_i+1:1} == [\"\\\$\`] ]]; then
        _text+=${_word:_i+1:1}
        ((_i++))
      else
        _text+=$_c
      fi
    elif [[ $_quote == "\$'" ]]; then
      # $'...': the C escapes that printf %b knows, up to the closing quote.
      if [[ $_c == "'" ]]; then
        _quote=""
      elif [[ $_c == '\' && ${_word:_i+1:1} == "'" ]]; then
        _text+="'"
        ((_i++))
      elif [[ $_c == '\' ]]; then
        printf -v _c '%b' "${_word:_i:2}"
        _text+=$_c
        ((_i++))
      else
        _text+=$_c
      fi
    elif [[ $_c == "'" || $_c == '"' ]]; then
      _quote=$_c
    elif [[ $_c == '$' && ${_word:_i+1:1} == "'" ]]; then
      _quote="\$'"
      ((_i++))
    elif [[ $_c == '\' ]]; then
      _text+=${_word:_i+1:1}
      ((_i++))
    else
      _text+=$_c
    fi
  done
  printf -v "$2" '%s' "$_text"
}

# The dependent's name at the start of a line of `fanrig --list`, in the
# variable named $2. A name holding a tab, a newline, a double quote, a
# backslash or a byte that is not printable may be written C-style between
# double quotes ("my\ttab", "caf\303\251"); any other name stands as it is, up
# to the tab before the directory.
_fanrig_listed_name() {
  local _line=$1 _i _c
  if [[ $_line != '"'* ]]; then
    printf -v "$2" '%s' "${_line%%$'\t'*}"
    return
  fi
  # Up to the closing quote: the first one that no backslash escapes.
  for ((_i = 1; _i < ${#_line}; _i++)); do
    _c=${_line:_i:1}
    if [[ $_c == '\' ]]; then
      ((_i++))
    elif [[ $_c == '"' ]]; then
      break
    fi
  done
  local _quoted=${_line:1:_i-1}
  # Inside the quotes every '"' is escaped; printf %b decodes the rest
  # (\\, \t, \n, the other C escapes and octal bytes).
  printf -v "$2" '%b' "${_quoted//\\\"/\"}"
}

_fanrig() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local word value_of="" options_ended=0 alone=0 only_paths=1 i
  local paths=()  # the -f and --core options given, for --list
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $value_of ]]; then
      # The value of -f, --config, --core or --report ("=" stands apart when
      # bash breaks words at it: "--config" "=" "FILE").
      [[ $word == "=" ]] && continue
      _fanrig_unquote "$word" word
      [[ $value_of != --report ]] && paths+=("$value_of" "$word")
      value_of=""
      continue
    fi
    if ((options_ended)); then continue; fi
    case $word in
      --) options_ended=1 only_paths=0 ;;
      -f | --config) value_of=--config ;;
      --core) value_of=--core ;;
      --report) value_of=--report only_paths=0 ;;
      --config=* | --core=*)
        _fanrig_unquote "${word#*=}" word
        paths+=("${COMP_WORDS[i]%%=*}" "$word")
        ;;
      -f?*)
        _fanrig_unquote "${word#-f}" word
        paths+=(--config "$word")
        ;;
      # Short options combined, the last one -f: its value is the next word.
      -[ncv]*f) value_of=--config only_paths=0 ;;
      -[ncv]*f?*)
        _fanrig_unquote "${word#*f}" word
        paths+=(--config "$word")
        only_paths=0
        ;;
      # How output looks goes with every action.
      --color)
        [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i += 2))
        ;;
      --color=* | --no-progress) ;;
      # --help, --version and --list stand alone beside the path options.
      --help | -h | --version | --list) alone=1 ;;
      # The number of jobs is a word of its own.
      -j | --jobs | -[ncv]*j)
        ((i++))
        only_paths=0
        ;;
      *) only_paths=0 ;;
    esac
  done

  # The number after -j or --jobs: nothing to offer but the machine's cores.
  if ((!options_ended && COMP_CWORD > 1)) && [[ -z $value_of ]]; then
    case ${COMP_WORDS[COMP_CWORD - 1]} in
      -j | --jobs | -[ncv]*j)
        COMPREPLY=($(compgen -W "$(nproc 2>/dev/null || echo 1)" -- "$current"))
        return 0
        ;;
    esac
  fi

  # When --color: "--color=WHEN", or "--color" "=" "WHEN" as bash breaks it.
  if ((!options_ended)) && [[ -z $value_of ]]; then
    local when="" when_prefix=""
    if [[ $current == --color=* ]]; then
      when=${current#--color=} when_prefix=--color=
    elif ((COMP_CWORD > 1)) && [[ $current == "=" && ${COMP_WORDS[COMP_CWORD - 1]} == --color ]]; then
      when=""
    elif ((COMP_CWORD > 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == "=" &&
      ${COMP_WORDS[COMP_CWORD - 2]} == --color ]]; then
      when=$current
    else
      when_prefix=none
    fi
    if [[ $when_prefix != none ]]; then
      for word in always auto never; do
        [[ $word == "$when"* ]] && COMPREPLY+=("$when_prefix$word")
      done
      return 0
    fi
  fi

  # A file for -f/--config, a directory for --core.
  local value_prefix=""
  if [[ -z $value_of && $options_ended == 0 ]]; then
    case $current in
      --config=* | --core=* | --report=*)
        value_of=${current%%=*} value_prefix=${current%%=*}=
        current=${current#*=}
        ;;
    esac
  fi
  if [[ -n $value_of ]]; then
    [[ $current == "=" ]] && current=""
    _fanrig_unquote "$current" current
    local kind=-f
    [[ $value_of == --core ]] && kind=-d
    compopt -o filenames 2>/dev/null
    local file
    while IFS= read -r file; do
      COMPREPLY+=("$value_prefix$file")
    done < <(compgen "$kind" -- "$current")
    return 0
  fi

  local candidates=() quote=""
  if ((!options_ended)) && [[ $current == -* ]]; then
    local run_options=(--dry-run -n --checksum -c --verbose -v --exit-code --jobs -j --report)
    local any_action=(--config -f --core --color --no-progress)
    if ((alone)); then
      candidates=("${any_action[@]}")
    elif ((only_paths)); then
      candidates=("${run_options[@]}" "${any_action[@]}" --list --help -h --version --)
    else
      candidates=("${run_options[@]}" "${any_action[@]}" --)
    fi
  fi
  if ((alone)); then
    for word in "${candidates[@]}"; do
      [[ $word == "$current"* ]] && COMPREPLY+=("$word")
    done
    return 0
  fi
  for word in "${candidates[@]}"; do
    [[ $word == "$current"* ]] && COMPREPLY+=("$word")
  done

  # The names of the dependents, from the program being completed (another
  # build of fanrig lists its own), for the core and configuration named.
  case $current in
    \'* | \"*) quote=${current:0:1} ;;
  esac
  _fanrig_unquote "$current" current
  local program line name
  _fanrig_unquote "${COMP_WORDS[0]}" program
  while IFS= read -r line; do
    _fanrig_listed_name "$line" name
    [[ $name == "$current"* ]] || continue
    if [[ $quote == "'" ]]; then
      # Inside an open quote, readline adds what follows it and the closing
      # quote.
      COMPREPLY+=("${name//\'/\'\\\'\'}")
    elif [[ $quote == '"' ]]; then
      name=${name//\\/\\\\}
      name=${name//\"/\\\"}
      name=${name//\$/\\\$}
      COMPREPLY+=("${name//\`/\\\`}")
    else
      printf -v word '%q' "$name"
      # Before "--" a name that is empty, begins with "-" or holds a "/" is
      # refused: "--" goes in front of it.
      if ((!options_ended)) && [[ -z $name || $name == -* || $name == */* ]]; then
        word="-- $word"
      fi
      COMPREPLY+=("$word")
    fi
  done < <(command "$program" "${paths[@]}" --list 2>/dev/null)
  return 0
}

complete -F _fanrig fanrig
