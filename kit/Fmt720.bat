#!/bin/sh
# Fmt720.bat: FORMAT in the DOS utility menu, for a 720K disc. A PC without
# floppy drives has nothing to format, so this only says what it would do.
# Put your own formatting command here if your PC has a floppy drive.
drive=${1:-A:}
printf 'FORMAT: a 720K disc in %s would be formatted now.\n' "$drive"
printf 'This PC has no floppy drive to format: nothing was changed.\n'
printf 'Press Enter to return '
read answer
