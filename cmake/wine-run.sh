#!/bin/sh
# Runs a cross-built Windows test program under wine's 64-bit loader.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-quillmark}"
# Debian's wine64 package keeps the loader out of PATH.
exec "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$@"
