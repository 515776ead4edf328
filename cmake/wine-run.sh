#!/bin/sh
# Runs a cross-built Windows test program under wine's 64-bit loader, or with --server ARGS
# wine's server for the same prefix (scripts/test-all keeps one running through its stage).
# Silent, unless a test asks for one of wine's channels (QUILL_WINEDEBUG=warn+heap: frees of
# pointers that are not the heap's, and freed memory filled so that a later use shows).
export WINEDEBUG="${QUILL_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its ANSI code page and its Unix file-name encoding from the locale. Without one
# (LANG unset gives plain ASCII), a non-ASCII Windows path has no Unix name at all, so the tests
# would pass or fail by whoever started them.
export LC_ALL=C.UTF-8
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-quillmark}"
if [ "${1-}" = --server ]; then
    shift
    exec "$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)" "$@"
fi
# Debian's wine64 package keeps the loader out of PATH.
exec "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$@"
