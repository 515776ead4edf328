#!/usr/bin/env bash
# The shared library's interface is exactly its header: the SONAME is libquillmark.so.0, every
# symbol it exports is a qm_ function that quillmark.h declares, and every function quillmark.h
# declares is exported. A helper of the engine that leaks out would become part of the ABI that
# programs bind to; a declared function that is not exported fails only when a program links.
# usage: check_exports.sh LIBRARY HEADER C_COMPILER
set -euo pipefail
library=$1 header=$2 cc=$3
failures=0
fail() {
    echo "check_exports: $*" >&2
    failures=$((failures + 1))
}

soname=$(LC_ALL=C readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libquillmark.so.0 ] || fail "$library has the SONAME '$soname', not libquillmark.so.0"

# nm -D lists a version script's node names as absolute symbols; they name no code or data.
exported=$(LC_ALL=C nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' |
    LC_ALL=C sort -u)
[ -n "$exported" ] || fail "$library exports nothing"

# The functions the header declares, from the preprocessed header (so that comments, the
# extern "C" block and QM_API are out of the way) and only from its own lines, not from
# stddef.h's or stdint.h's: struct bodies are dropped, typedefs skipped, and each remaining
# declaration is named by the identifier before its first parenthesis.
declared=$("$cc" -E -x c "$header" | perl -0777 -ne '
    my ($own, $text) = (0, "");
    for (split /\n/) {
        if (/^# \d+ "([^"]*)"/) { $own = $1 =~ m{(^|/)quillmark\.h$}; next }
        $text .= "$_\n" if $own;
    }
    1 while $text =~ s/\{[^{}]*\}//g;
    for (split /;/, $text) {
        next if /^\s*typedef\b/;
        print "$1\n" if /\b(\w+)\s*\(/;
    }' | LC_ALL=C sort -u)
[ -n "$declared" ] || fail "no function found in $header"

for name in $exported; do
    if [[ $name != qm_* ]]; then fail "$library exports $name, which is not a qm_ name"; fi
done
for name in $declared; do
    if [[ $name != qm_* ]]; then fail "$header declares $name, which is not a qm_ name"; fi
done
for name in $(LC_ALL=C comm -23 <(echo "$declared") <(echo "$exported")); do
    fail "$header declares $name, but $library does not export it"
done
for name in $(LC_ALL=C comm -13 <(echo "$declared") <(echo "$exported")); do
    fail "$library exports $name, which $header does not declare"
done
# A function's symbol must be code: data exported under a qm_ name would be ABI as well.
while read -r type name; do
    case $type in
        T | W | i) ;;
        *) fail "$library exports $name as a symbol of type $type, not as a function" ;;
    esac
done < <(LC_ALL=C nm -D --defined-only "$library" | awk '$2 != "A" { print $2, $3 }')

if ((failures)); then
    exit 1
fi
echo "check_exports: $library exports the $(wc -l <<<"$exported") functions of $header and nothing else"
