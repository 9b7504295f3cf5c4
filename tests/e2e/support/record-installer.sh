#!/bin/sh
# Stands in for starting the installer on Linux: records the arguments it was given and the digest of
# the file named first, in the file VELORIN_TEST_INSTALLER_RECORD names.
{ printf '%s\n' "$@"; sha256sum "$1" | cut -d ' ' -f 1; } > "$VELORIN_TEST_INSTALLER_RECORD"
