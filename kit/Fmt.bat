#!/bin/sh
# Fmt.bat: FORMAT in the DOS utility menu, for a disc of the drive's full
# size. A PC without floppy drives has nothing to format, so this only says
# what it would do. Put your own formatting command here if your PC has a
# floppy drive.
drive=${1:-A:}
printf 'FORMAT: the disc in %s would be formatted now.\n' "$drive"
printf 'This PC has no floppy drive to format: nothing was changed.\n'
printf 'Press Enter to return '
read answer
