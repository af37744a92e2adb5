# bash completion for zorp and quorl: their options, and the drive letters
# of DOSDRIVES as drive words (C:, D:, ...). DOSDRIVES is taken from the
# command line being typed when it begins with DOSDRIVES=..., else from the
# environment; without either the one drive is C:, the current directory.

# The drive letters of the drive table, upper case, one a line.
_zorp_drive_letters() {
  local table entry
  if [[ $COMP_LINE =~ (^|[[:space:]])DOSDRIVES=(\'[^\']*\'|\"[^\"]*\"|[^[:space:]]*) ]]; then
    table=${BASH_REMATCH[2]}
    table=${table#[\'\"]}
    table=${table%[\'\"]}
  else
    table=${DOSDRIVES-}
  fi
  [[ -n $table ]] || table='C=.'
  local IFS=';'
  for entry in $table; do
    [[ $entry == [A-Za-z]=* ]] && printf '%s\n' "${entry:0:1}"
  done | tr '[:lower:]' '[:upper:]'
}

# Completes the word in hand as a drive word ("X:") while it is one letter
# or none; what follows the colon is a name pattern, left to the user. The
# word is read from the line itself: bash splits words at colons.
_zorp_complete_drive() {
  local line=${COMP_LINE:0:COMP_POINT} cur letter
  cur=${line##*[[:space:]]}
  [[ $cur == '' || $cur == [A-Za-z] ]] || return 0
  while read -r letter; do
    [[ -z $cur || $letter == "${cur^^}" ]] && COMPREPLY+=("$letter:")
  done < <(_zorp_drive_letters)
  compopt -o nospace 2>/dev/null
}

_zorp() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case $prev in
    -c|-C) mapfile -t COMPREPLY < <(compgen -c -- "$cur"); return ;;
    -o|-O) compopt -o dirnames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    -q|-Q|-d|-D|-s|-S) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-a -b -c -d -e -g -i -l -ll -m -n -o -p -pp -q -s -u -uu
      -v -w -x -4 -31 -32 -? -?? --help --version' -- "$cur")
    return
  fi
  _zorp_complete_drive
}

_quorl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-d -i -ii -n -q -v -vv -? --help --version' -- "$cur")
    return
  fi
  _zorp_complete_drive
}

complete -F _zorp zorp
complete -F _quorl quorl
