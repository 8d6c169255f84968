#!/bin/sh
# ed.bat: its presence tells PV Zade that the external editor is installed;
# run, it starts ed.
exec "$(dirname "$0")/ed" "$@"
