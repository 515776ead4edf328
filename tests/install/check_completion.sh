#!/usr/bin/env bash
# Drives the bash completion as bash would at a prompt and checks what it offers.
# usage: check_completion.sh COMPLETION_FILE QUILL_FOLDER SAMPLE_ARCHIVE
set -uo pipefail
PATH=$2:$PATH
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
cp "$3" folder/sample.alz

expect "quill " l t x p mount c help
expect "quill help " l t x p mount c
expect "quill l -" --charset -q --quiet -h --help -v --verbose --json -x --exclude -C --ignore-case \
    --literal
expect "quill x -" --charset -q --quiet -h --help -v --verbose -d -s --folder -P --password --password-file \
    --password-fd -o -n -u --rename -j -T --jobs --keep-broken -x --exclude -C --ignore-case --literal
expect "quill t -" --charset -q --quiet -h --help -v --verbose --json -P --password \
    --password-file --password-fd -T --jobs -x --exclude -C --ignore-case --literal
expect "quill x --password-file " folder set.alz SET2.ALZ set.a00 notes.txt out.zip
expect "quill t --charset CP9" CP932 CP949
expect "quill t --charset=UTF" UTF-8
expect "quill x -d " folder
expect "quill mount -" --charset -q --quiet -h --help -v --verbose -P --password --password-file \
    --password-fd -f --nonempty --cache-size
expect "quill mount set.alz " folder
expect "quill c -" --charset -q --quiet -h --help -v --verbose -P --password --password-file \
    --password-fd -o -T --jobs --format -x --exclude -C --ignore-case --literal
expect "quill c --format " zip tar
expect "quill c set.alz " folder out.zip
expect "quill c folder/sample.alz out.zip docs/r" docs/readme.txt
# Archives and folders to walk into; never later volumes or other files.
expect "quill t " set.alz SET2.ALZ folder
# After the archive, its entries; after a NAME still its entries, never files on disk.
expect "quill x folder/sample.alz docs/" docs/ docs/readme.txt docs/deflated.txt docs/sorted.txt
expect "quill x - "
expect "quill l -v folder/sample.alz docs/a.txt docs/s" docs/sorted.txt
expect "quill t -x docs folder/sample.alz -x docs/d" docs/deflated.txt
expect "quill p --charset raw folder/sample.alz "$'\xC7' $'\xC7\xD1\xB1\xDB.txt'
exit $((failures > 0))
