#!/usr/bin/env bash
# quill's usage text is written twice, in its --help and in its manual page, and users read
# both. This keeps them saying the same thing: every command and every option that the real
# program's help names for a command, the manual names for that command, and the other way
# round. Options are taken from what the program prints, not from a list kept here, so an option
# added to one side fails this test until the other side has it too.
# usage: check_usage_manual.sh MANUAL_PAGE [EMULATOR...] QUILL
set -uo pipefail
manual=$1
shift

failures=0
fail() {
    echo "$*"
    failures=$((failures + 1))
}

# The options a text names: a word that starts with - or -- and a letter, not inside a word
# ("block-sorting") and not a bare "--".
options_in() {
    grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]//' | sort -u
}

# help [COMMAND]: the program's help, which must succeed.
help() {
    local text
    if ! text=$("$@" --help 2>&1); then
        fail "'quill $* --help' failed: $text"
    fi
    printf '%s\n' "$text" | tr -d '\r'
}

# The manual with roff's escapes undone, as "SECTION<TAB>SUBSECTION<TAB>TAG" for every tagged
# paragraph: the tags are the commands and the options the manual describes.
tags=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$manual" | awk '
    /^\.SH / { section = $2; subsection = ""; next }
    /^\.SS / { subsection = substr($0, 5); next }
    /^\.TP/ { tagged = 1; next }
    tagged { print section "\t" subsection "\t" $0; tagged = 0 }')

# Commands: the help's command list against the manual's COMMANDS section.
general=$(help "$@")
help_commands=$(printf '%s\n' "$general" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\)  .*/\1/p' | sort)
manual_commands=$(printf '%s\n' "$tags" | awk -F'\t' '$1 == "COMMANDS" { print $3 }' |
    sed -E 's/^\.B[RI]? +//; s/ .*//' | sort)
[ -n "$help_commands" ] || fail "quill --help lists no commands"
if [ "$help_commands" != "$manual_commands" ]; then
    fail "commands differ: quill --help lists '$(echo $help_commands)', the manual" \
        "'$(echo $manual_commands)'"
fi

# The options the manual describes for one command: its common options and those of every
# "Options of ..." subsection that names the command.
manual_options_for() {
    printf '%s\n' "$tags" | awk -F'\t' -v command="$1" '
        $1 != "OPTIONS" { next }
        $2 == "Common options" { print $3; next }
        $2 ~ /^Options of / {
            n = split(substr($2, 12), words, /[ ,]+/)
            for (i = 1; i <= n; ++i) if (words[i] == command) { print $3; next }
        }' | options_in
}

# Of the help, only the option lists count (lines that begin with an option), so that prose
# naming another program's option (fusermount3 -u) is not taken for one of ours.
option_lists() {
    grep -E '^ +-'
}
general_options=$(printf '%s\n' "$general" | option_lists | options_in)
all_manual_options=""
for command in $help_commands; do
    command_help=$(help "$@" "$command")
    if [[ $command_help != "Usage: quill $command"* ]]; then
        fail "'quill $command --help' does not start with its usage line"
    fi
    in_help=$(printf '%s\n' "$command_help" | option_lists | options_in)
    in_manual=$(manual_options_for "$command")
    all_manual_options+=$in_manual$'\n'
    # What the command's help offers, the manual must describe for that command.
    for option in $(comm -23 <(echo "$in_help") <(echo "$in_manual")); do
        fail "'quill $command --help' names $option, which the manual does not describe for $command"
    done
    # What the manual describes for the command, its help or the general help must name.
    for option in $(comm -23 <(echo "$in_manual") <(printf '%s\n' $in_help $general_options | sort -u)); do
        fail "the manual describes $option for $command, which neither 'quill $command --help'" \
            "nor 'quill --help' names"
    done
done
for option in $(comm -23 <(echo "$general_options") <(echo "$all_manual_options" | sort -u)); do
    fail "'quill --help' names $option, which the manual does not describe"
done

if ((failures)); then
    echo "$failures difference(s) between quill --help and $manual"
    exit 1
fi
echo "quill --help and the manual name the same commands and options"
