#!/usr/bin/env bash
# Drives the bash completion as bash would at a prompt and checks what it offers.
# usage: check_completion.sh COMPLETION_FILE
set -uo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"

failures=0
# expect LINE WORDS...: completing at the end of LINE must offer exactly WORDS (in any order).
expect() {
    local line=$1
    shift
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quill quill "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "completing '$line': offered '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && mkdir folder && touch set.alz SET2.ALZ set.a00 notes.txt out.zip

expect "quill " l t x p mount c
expect "quill l -" --charset -q -h --help -v --json
expect "quill x -" --charset -q -h --help -v -d -s --folder -P -o -n -j --jobs --keep-broken
expect "quill t --charset CP9" CP932 CP949
expect "quill t --charset=UTF" UTF-8
expect "quill x -d " folder
expect "quill mount -" --charset -q -h --help -v -P -f --cache-size
expect "quill mount set.alz " folder
expect "quill c -" --charset -q -h --help -v -P -o -j --jobs --format
expect "quill c --format " zip tar
expect "quill c set.alz " folder out.zip
# Archives and folders to walk into; never later volumes or other files.
expect "quill t " set.alz SET2.ALZ folder
exit $((failures > 0))
