#!/bin/sh
# Stands in for the main program in the install image until the main program is built.
echo "Corvalo.exe: the main program is not part of this build yet." >&2
exit 0
