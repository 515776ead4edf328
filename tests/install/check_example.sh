#!/usr/bin/env bash
# Builds examples/qm_example.c as a program outside the project would, against an installed
# libquillmark: through pkg-config and through the CMake package (find_package(Quillmark)), each
# linked once with the shared library and once with the static one. Then runs each on the
# example archive: the listing, every entry extracted to a file and to standard output (the
# same bytes) and read back at random offsets (the program compares those with its extraction),
# and the errors it must report.
#
# usage: check_example.sh SOURCE_DIR PREFIX WORK [--relocated]
#   PREFIX       where the library is installed (PREFIX/include, PREFIX/lib...)
#   WORK         a scratch folder, emptied first
#   --relocated  the files were unpacked from packages under PREFIX, so quillmark.pc names
#                another prefix (/usr): pkg-config is told where they are now
set -euo pipefail
source_dir=$1 prefix=$2 work=$3 relocated=${4-}
cc=${CC:-cc}
rm -rf "$work"
mkdir -p "$work"

pc=$(find "$prefix" -path '*/pkgconfig/quillmark.pc' | head -n 1)
[ -n "$pc" ] || { echo "check_example: no pkgconfig/quillmark.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH=${pc%/quillmark.pc}
pkg=(pkg-config)
[ "$relocated" = --relocated ] && pkg+=("--define-variable=prefix=$prefix")
libdir=$("${pkg[@]}" --variable=libdir quillmark)
export LD_LIBRARY_PATH=$libdir

failures=0
fail() {
    echo "check_example: $*" >&2
    failures=$((failures + 1))
}

# The example must build without a warning in strict C99: it is what users copy.
strict=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046  # pkg-config's words are meant to be split
"$cc" "${strict[@]}" -o "$work/qm_example_shared" "$source_dir/examples/qm_example.c" \
    $("${pkg[@]}" --cflags --libs quillmark)
# -l:libquillmark.a takes the archive even where the .so lies beside it.
# shellcheck disable=SC2046
"$cc" "${strict[@]}" -o "$work/qm_example_static" "$source_dir/examples/qm_example.c" \
    $("${pkg[@]}" --cflags quillmark) \
    $("${pkg[@]}" --static --libs quillmark | sed 's/-lquillmark\b/-l:libquillmark.a/')
for kind in shared static; do
    build=$work/cmake-$kind
    cmake -S "$source_dir/examples/cmake" -B "$build" -G Ninja "-DCMAKE_PREFIX_PATH=$prefix" \
        "-DCMAKE_C_COMPILER=$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
        -DQM_EXAMPLE_STATIC=$([ $kind = static ] && echo ON || echo OFF) >/dev/null
    cmake --build "$build" >/dev/null
    cp "$build/qm_example" "$work/qm_example_cmake_$kind"
done

# Each program must use the library it was built for: the installed .so, or none at all.
needed() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for kind in shared cmake_shared; do
    needed "$work/qm_example_$kind" | grep -qx libquillmark.so.0 ||
        fail "qm_example_$kind does not link libquillmark.so.0"
    where=$(LC_ALL=C ldd "$work/qm_example_$kind" | sed -n 's/.*libquillmark\.so\.0 => \([^ ]*\).*/\1/p')
    [ "$(realpath "$where")" = "$(realpath "$libdir/libquillmark.so.0")" ] ||
        fail "qm_example_$kind finds libquillmark.so.0 at '$where', not in $libdir"
done
for kind in static cmake_static; do
    needed "$work/qm_example_$kind" | grep -q libquillmark && fail "qm_example_$kind links the shared library"
done

archive=$source_dir/examples/sample.alz
# A copy cut inside docs/sorted.txt's data: the entries up to it still open, with a warning.
head -c "$(($(stat -c %s "$archive") - 200))" "$archive" >"$work/cut.alz"
for kind in shared static cmake_shared cmake_static; do
    program=$work/qm_example_$kind
    out=$work/$kind
    mkdir -p "$out"
    if ! "$program" "$archive" >"$out/list" 2>"$out/list.err"; then
        fail "$kind: listing exited $?: $(cat "$out/list.err")"
        continue
    fi
    for name in docs/ docs/readme.txt docs/deflated.txt docs/sorted.txt 한글.txt; do
        grep -q " $name\$" "$out/list" || fail "$kind: the listing lacks $name"
    done
    grep -qx '5 entries' "$out/list" || fail "$kind: the listing does not end in '5 entries'"
    # Stored, deflate, block-sorting and the name in CP949, by name and by index.
    for entry in docs/readme.txt docs/deflated.txt docs/sorted.txt '#4'; do
        file=$out/$(echo "$entry" | tr '/#' '__')
        if ! "$program" "$archive" "$entry" "$file" 2>"$file.err"; then
            fail "$kind: extracting $entry to a file failed: $(cat "$file.err")"
            continue
        fi
        grep -q 'reads at random offsets match the extraction' "$file.err" ||
            fail "$kind: $entry was not read back at random offsets: $(cat "$file.err")"
        [ -s "$file" ] || fail "$kind: $entry extracted to an empty file"
        "$program" "$archive" "$entry" >"$file.stdout" 2>/dev/null ||
            fail "$kind: extracting $entry to standard output failed"
        cmp -s "$file" "$file.stdout" || fail "$kind: $entry differs between file and standard output"
    done
    # quill reads the same archive independently of this program's code.
    if [ -x "$prefix/bin/quill" ]; then
        "$prefix/bin/quill" p "$archive" docs/sorted.txt >"$out/quill.sorted" &&
            cmp -s "$out/quill.sorted" "$out/docs_sorted.txt" ||
            fail "$kind: docs/sorted.txt differs from what quill p prints"
    fi

    # Errors: what failed, in the library's words, and exit 2; a partial archive exits 1.
    expect() {
        local want=$1 pattern=$2 status=0
        shift 2
        "$program" "$@" >/dev/null 2>"$out/err" || status=$?
        [ "$status" = "$want" ] || fail "$kind: '$*' exited $status, not $want: $(cat "$out/err")"
        grep -q -- "$pattern" "$out/err" || fail "$kind: '$*' said '$(cat "$out/err")', not '$pattern'"
        grep -q 'unknown result' "$out/err" && fail "$kind: '$*' met a result without a text"
        return 0
    }
    expect 2 "$source_dir/README.md: ." "$source_dir/README.md"
    expect 2 "$work/missing.alz: ." "$work/missing.alz"
    expect 2 'no such entry' "$archive" nothing.txt
    expect 2 'no such entry' "$archive" '#5'
    expect 1 "cut.alz: ." "$work/cut.alz"
    [ -e "$out/partial" ] && fail "$kind: a failed extraction left a file"
    expect 2 'qm_example: docs/sorted.txt: ' "$work/cut.alz" docs/sorted.txt "$out/partial"
    grep -q 'no such entry' "$out/err" && fail "$kind: the cut archive lost docs/sorted.txt"
    [ -e "$out/partial" ] && fail "$kind: a failed extraction left its file behind"
done

if ((failures)); then
    exit 1
fi
echo "check_example: qm_example built through pkg-config and find_package, each shared and static, and ran"
