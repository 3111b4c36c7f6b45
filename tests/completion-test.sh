#!/bin/bash
# The bash completion of tessavo-cli: commands, the options of each command,
# and the serials "list" finds, on simulated cameras.
#   completion-test.sh COMPLETION-FILE TESSAVO-CLI-SIMULATED TESSAVO-CLI-DOCS
# The commands and their options are the tables' (tessavo-cli-docs table):
# a new command needs no line here.
# Exits 77 (skipped) where bash-completion is not installed.
completion=$1
cli=$2
docs=$3
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "SKIP: bash-completion is not installed ($helpers)"; exit 77; }
# shellcheck disable=SC1090
. "$helpers"
# shellcheck disable=SC1090
. "$completion"
# One camera's serial is a command, as a hostile camera may answer with:
# completing it must never run it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TESSAVO_SIMULATED_CAMERAS="gige:ModelG:G001,ModelU:U002,ModelU:U003,ModelU:\$(touch $scratch/ran)"
failures=0

# check "WORDS..." EXPECTED: completes the last word of WORDS.
check() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<<"$line"
  [ "${line: -1}" = " " ] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$cli${line#tessavo-cli}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tessavo_cli
  local actual="${COMPREPLY[*]}"
  if [ "$actual" = "$expected" ]; then
    echo "PASS: '$line' -> $actual"
  else
    echo "FAIL: '$line' -> '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
}

table=$("$docs" table) || { echo "FAIL: $docs table"; exit 1; }
commands=()
while IFS= read -r line; do
  # Tab-separated, empty fields kept (read's IFS would fold them).
  command=${line%%$'\t'*}
  rest=${line#*$'\t'}
  options=${rest%%$'\t'*}
  argument=${rest#*$'\t'}
  commands+=("$command")
  check "tessavo-cli $command --" "$options"
  # A word the command takes as itself ("record init") comes right after it.
  first=${argument%% *}
  if [ -n "$first" ] && [ "$first" != "${first^^}" ]; then
    check "tessavo-cli $command " "$first"
  fi
done <<<"$table"
check "tessavo-cli " "${commands[*]}"
check "tessavo-cli v" "verify"
check "tessavo-cli -" "-h --help --version"
check "tessavo-cli verify --t" "--transport --text"
check "tessavo-cli record init " ""
check "tessavo-cli write --hex 0a --serial " "G001 U002 U003 \\\$\\(touch\\ $scratch/ran\\)"
check "tessavo-cli read --serial U" "U002 U003"
check "tessavo-cli read --transport " "gige usb3"
check "tessavo-cli list --transport u" "usb3"
check "tessavo-cli write --text " ""
check "tessavo-cli write --ip " ""
check "tessavo-cli read --jobs " ""

if [ -e "$scratch/ran" ]; then
  echo "FAIL: a serial that is a command was run"
  failures=$((failures + 1))
fi

# history's serials come from its record, with no search (no camera here).
printf '%s\n' '{"time":"2027-01-04T10:00:00.000Z","station":"s","event":"outcome","transport":"gige","serial":"H001","mac":"02:00:00:00:00:01","result":"written","ok":true,"content":"0a"}' \
  '{"time":"2027-01-04T10:00:01.000Z","station":"s","event":"outcome","transport":"usb3","serial":"H002","result":"written","ok":true,"content":"0a"}' >"$scratch/record.jsonl"
TESSAVO_SIMULATED_CAMERAS='' check "tessavo-cli history --record $scratch/record.jsonl --serial " "H001 H002"
TESSAVO_SIMULATED_CAMERAS='' check "tessavo-cli history --record=$scratch/record.jsonl --serial H00" "H001 H002"

[ "$failures" -eq 0 ] && echo "completion works"
exit $((failures > 0))
