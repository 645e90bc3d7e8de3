# bash completion for kestrava-cli                                -*- shell-script -*-
# Completes the flags, the values of the flags that take one, and files and directories.

_kestrava_cli_values() {
  case "$1" in
    --timestamp) echo "change keep" ;;
    --rename) echo "0 1 2 3 4 5 6" ;;
    --date-source) echo "file-first file-only timestamp" ;;
    --calendar) echo "western wareki kanji" ;;
    --types) echo "jpg-jpe-avi jpg-jpe avi all media" ;;
    --video-time) echo "auto utc local" ;;
  esac
}

_kestrava_cli() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local prev=""
  if ((COMP_CWORD > 0)); then
    prev="${COMP_WORDS[COMP_CWORD - 1]}"
  fi
  COMPREPLY=()

  # With "=" among the word breaks (bash's default) "--types=a" arrives as "--types" "=" "a".
  local flag="" value=""
  if [[ $cur == "=" && $prev == --* ]]; then
    flag="$prev"
    value=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    flag="${COMP_WORDS[COMP_CWORD - 2]}"
    value="$cur"
  elif [[ $cur == --*=* ]]; then
    flag="${cur%%=*}"
    value="${cur#*=}"
  fi
  if [[ -n $flag ]]; then
    local values
    values="$(_kestrava_cli_values "$flag")"
    if [[ -n $values ]]; then
      local prefix=""
      # Without "=" among the word breaks the reply replaces the whole "--flag=value" word.
      if [[ $cur == --*=* ]]; then
        prefix="$flag="
      fi
      local choice
      for choice in $values; do
        if [[ $choice == "$value"* ]]; then
          COMPREPLY+=("$prefix$choice")
        fi
      done
    fi
    return 0
  fi

  local word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    if [[ $word == "--" ]]; then
      _kestrava_cli_files "$cur"
      return 0
    fi
  done

  if [[ $cur == -* ]]; then
    local flags="--timestamp= --rename= --strip-exif --backup --no-backup --date-source= --calendar=
      --weekday --no-weekday --dir --types= --video-time= --shift= --shift-from= --clock= --pairs --burst-order --options= --dry-run --verbose --undo --force --history --help --version"
    local candidate
    for candidate in $flags; do
      if [[ $candidate == "$cur"* ]]; then
        COMPREPLY+=("$candidate")
      fi
    done
    # A flag that takes a value gets its "=" and no space, so the value can follow at once.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
    return 0
  fi
  _kestrava_cli_files "$cur"
}

# Any file or directory: the program takes a file, or a directory with --dir.
_kestrava_cli_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

complete -F _kestrava_cli kestrava-cli
