#!/usr/bin/env bash
# What the 32-bit build costs: guest instructions per output byte of the same work in the
# 32-bit build (what ships) and the 64-bit build, both counted under qemu's user-mode emulators
# by our plugin (qemu_insn_count.c). Instructions are not time, but they are exact, repeatable
# on a busy machine, and the one honest measure here: this machine runs no 32-bit code natively.
#
#   bench/insn/bench_32bit.sh [NATIVE_BUILD [I386_BUILD [DLL]]]
#
# needs the native and i386 presets built (targets dlz_expand, mkalz, morvane-host, quillmark,
# qemu_insn_count) and the mingw32 DLL. Two measures per corpus:
#   decoder  the block-sorting decoder alone expanding one DLZ stream (dlz_expand);
#   shipped  the host stand-in extracting the corpus as one method-1 entry through the plugin:
#            the shipped DLL under qemu-i386 against the 64-bit plugin, listing subtracted.
set -euo pipefail
native=${1:-build/native}
i386=${2:-build/i386}
dll=${3:-build/mingw32/bin/quillmark.dll}
plugin=$native/bench/libqemu_insn_count.so
for f in "$plugin" "$native/bench/dlz_expand" "$i386/bench/dlz_expand" "$dll" \
         "$native/tools/mkalz/mkalz" "$native/bin/morvane-host" "$i386/bin/morvane-host"; do
    [ -e "$f" ] || { echo "missing $f: build the native, i386 and mingw32 presets" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The corpora of bench_dlz: system C headers (text), the largest shared library (machine
# code), seeded random bytes; 24, 24 and 8 MB.
# (head stops reading early, so the writers die of a broken pipe: not an error here.)
{ find /usr/include -name '*.h' -type f | LC_ALL=C sort | xargs cat 2>/dev/null || true; } |
    head -c $((24 << 20)) >"$work/text"
largest=$(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -printf '%s %p\n' |
          sort -n | tail -1 | cut -d' ' -f2)
head -c $((24 << 20)) "$largest" >"$work/binary"
perl -e 'srand(7); print pack("L*", map { int(rand(4294967296)) } 1 .. (2 << 20))' >"$work/random"
: >"$work/empty"

count() {  # count ARCH PROGRAM ARGS...: instructions executed
    local arch=$1
    shift
    "qemu-$arch" -plugin "$plugin,out=$work/count" "$@" >/dev/null
    sed -n 's/^instructions //p' "$work/count"
}

"$native/bench/dlz_expand" frame "$work/empty" "$work/empty.dlz"
base64=$(count x86_64 "$native/bench/dlz_expand" "$work/empty.dlz")
base32=$(count i386 "$i386/bench/dlz_expand" "$work/empty.dlz")
printf '%-8s %-8s %12s %12s %8s\n' measure corpus 64-bit/B 32-bit/B 32/64
for corpus in text binary random; do
    bytes=$(stat -c %s "$work/$corpus")
    "$native/bench/dlz_expand" frame "$work/$corpus" "$work/$corpus.dlz"
    n64=$(count x86_64 "$native/bench/dlz_expand" "$work/$corpus.dlz")
    n32=$(count i386 "$i386/bench/dlz_expand" "$work/$corpus.dlz")
    awk -v b="$bytes" -v a="$((n64 - base64))" -v c="$((n32 - base32))" -v k="$corpus" \
        'BEGIN { printf "%-8s %-8s %12.2f %12.2f %8.3f\n", "decoder", k, a / b, c / b, c / a }'

    (cd "$work" && "$OLDPWD/$native/tools/mkalz/mkalz" pack 1 "$corpus.alz" "$corpus")
    rm -rf "$work/out64" "$work/out32"
    l64=$(count x86_64 "$native/bin/morvane-host" list "$work/$corpus.alz")
    x64=$(count x86_64 "$native/bin/morvane-host" extract "$work/$corpus.alz" "$work/out64")
    l32=$(count i386 "$i386/bin/morvane-host" --plugin "$dll" list "$work/$corpus.alz")
    x32=$(count i386 "$i386/bin/morvane-host" --plugin "$dll" extract "$work/$corpus.alz" \
          "$work/out32")
    cmp -s "$work/out64/$corpus" "$work/$corpus" && cmp -s "$work/out32/$corpus" "$work/$corpus" ||
        { echo "an extraction of $corpus differs from the corpus" >&2; exit 1; }
    awk -v b="$bytes" -v a="$((x64 - l64))" -v c="$((x32 - l32))" -v k="$corpus" \
        'BEGIN { printf "%-8s %-8s %12.2f %12.2f %8.3f\n", "shipped", k, a / b, c / b, c / a }'
done
