#!/bin/sh
# Stands in for starting the installer on Linux: records the arguments it was given and the digest of
# the file named first, in the file VELORIN_TEST_INSTALLER_RECORD names. The record appears whole (the
# test reads it as soon as it is there).
{ printf '%s\n' "$@"; sha256sum "$1" | cut -d ' ' -f 1; } > "$VELORIN_TEST_INSTALLER_RECORD.partial" &&
  mv "$VELORIN_TEST_INSTALLER_RECORD.partial" "$VELORIN_TEST_INSTALLER_RECORD"
