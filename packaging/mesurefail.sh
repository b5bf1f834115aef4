#!/bin/bash
# Puts back the program that the last update replaced and restarts the
# backend. The station's settings, database and photos stay as they are.
set -euo pipefail
. "${BASH_SOURCE[0]%/*}/program.sh"

if [ ! -x "$PREVIOUS_DIR/apiserver" ]; then
  echo "no previous installation in $PREVIOUS_DIR" >&2
  exit 1
fi
copyProgram "$PREVIOUS_DIR" "$INSTALL_DIR"
sync
# Not waited for: the backend is itself waiting for this unit to finish, and
# should answer its request before it is restarted.
"$SYSTEMCTL" --no-block restart apiserver.service
