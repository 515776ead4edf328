#!/bin/sh
# Runs a cross-built Windows test program under wine's 64-bit loader.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-quillmark}"
exec wine64 "$@"
