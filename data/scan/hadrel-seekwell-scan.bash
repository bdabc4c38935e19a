# bash completion for hadrel-seekwell-scan                                  -*- shell-script -*-
# Installed as /usr/share/bash-completion/completions/hadrel-seekwell-scan, which bash-completion
# loads the first time the command is completed; it needs nothing from bash-completion itself, so
# `source`-ing it into any bash works as well.
#
# Offers the options (long ones that take a value with their '=', and no blank after it), the five
# formats after -o/--output, files after -f/--file and --output-file, network interfaces after -i/--interface, and host
# names for targets (bash's own host name completion: the file HOSTFILE names, else /etc/hosts).
# The interfaces are every name in /sys/class/net, read afresh at each completion; which of them a
# search would use is the program's to say (hadrel-seekwell-scan --list-interfaces), and running
# it at every Tab would cost more than a completion should.

_hadrel_seekwell_scan_options=(
  -i --interface= -r --retry= -t --timeout= --expect= --rate= -f --file= -w --watch --interval=
  --lost-after= -o --output= -j --json -H --no-header --sort --all-replies --list-interfaces
  -q --quiet -v --verbose --check --warning= --critical= --output-file= -h --help -V --version
)

# The long option that `1` names, spelt in full (the program takes any unambiguous prefix, and a
# prefix of an option and of longer ones that begin with it, such as --out, names that option),
# with its '=' when it takes a value; nothing when it names none or several.
_hadrel_seekwell_scan_long() {
  local word other matches=()
  for word in "${_hadrel_seekwell_scan_options[@]}"; do
    [[ $word == --* ]] || continue
    if [[ ${word%=} == "$1" ]]; then
      echo "$word"
      return
    fi
    [[ $word == "$1"* ]] && matches+=("$word")
  done
  for word in "${matches[@]}"; do
    for other in "${matches[@]}"; do
      [[ ${other%=} == "${word%=}"* ]] || continue 2
    done
    echo "$word"
    return 0
  done
  return 0
}

# The option whose value the word `1` awaits when it stands alone before the word being completed:
# a long option with a value (--output, --out), or short options ending in one that takes a value
# (-o, -qo; not -t5o, where 5 is already -t's value). Prints it as --long, or nothing.
_hadrel_seekwell_scan_awaiting() {
  local word=$1 i c long
  if [[ $word == --?* ]]; then
    long=$(_hadrel_seekwell_scan_long "$word")
    [[ $long == *= ]] && echo "${long%=}"
    return 0
  fi
  [[ $word == -?* ]] || return 0
  for ((i = 1; i < ${#word}; i++)); do
    c=${word:i:1}
    case $c in
      i) long=--interface ;; r) long=--retry ;; t) long=--timeout ;; f) long=--file ;;
      o) long=--output ;;
      *) continue ;;
    esac
    # The rest of the word, if any, is this option's value.
    ((i == ${#word} - 1)) && echo "$long"
    return 0
  done
  return 0
}

# COMPREPLY: the values of option `1` that begin with `2`.
_hadrel_seekwell_scan_values() {
  local dir names=()
  case $1 in
    --output)
      mapfile -t COMPREPLY < <(compgen -W "text json json-pretty csv prometheus" -- "$2")
      ;;
    --interface)
      for dir in /sys/class/net/*; do
        [[ -e $dir ]] && names+=("${dir##*/}")
      done
      mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$2")
      ;;
    --file | --output-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$2")
      ;;
    *)
      COMPREPLY=()  # a number: nothing to offer
      ;;
  esac
  return 0
}

_hadrel_seekwell_scan() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" before="" option i
  COMPREPLY=()
  ((COMP_CWORD >= 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}

  # After "--" only targets follow (unless that "--" was an option's value).
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]] &&
      [[ -z $(_hadrel_seekwell_scan_awaiting "${COMP_WORDS[i - 1]}") ]]; then
      mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
      return 0
    fi
  done

  # A long option's value after '='. Where COMP_WORDBREAKS holds '=' (bash's default), the line
  # "--output=js" arrives as the words "--output" "=" "js", and the reply replaces "js" alone;
  # otherwise it arrives as one word, which the reply replaces whole.
  if [[ $cur == = && $prev == --?* ]]; then
    option=$(_hadrel_seekwell_scan_long "$prev")
    [[ $option == *= ]] && _hadrel_seekwell_scan_values "${option%=}" ""
    return 0
  fi
  if [[ $prev == = && $before == --?* ]]; then
    option=$(_hadrel_seekwell_scan_long "$before")
    [[ $option == *= ]] && _hadrel_seekwell_scan_values "${option%=}" "$cur"
    return 0
  fi
  if [[ $cur == --?*=* ]]; then
    option=$(_hadrel_seekwell_scan_long "${cur%%=*}")
    if [[ $option == *= ]]; then
      _hadrel_seekwell_scan_values "${option%=}" "${cur#*=}"
      ((${#COMPREPLY[@]})) && COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
    fi
    return 0
  fi

  # A value as the next word: "-o js", "--output js", "-qo js".
  option=$(_hadrel_seekwell_scan_awaiting "$prev")
  if [[ -n $option ]]; then
    _hadrel_seekwell_scan_values "$option" "$cur"
    return 0
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_hadrel_seekwell_scan_options[*]}" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
  return 0
}

complete -F _hadrel_seekwell_scan hadrel-seekwell-scan
