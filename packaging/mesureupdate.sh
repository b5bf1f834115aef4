#!/bin/bash
# Installs the update package that the backend left in its installation folder
# and restarts the backend. The program as it was is kept beside it, so that
# mesurefail can put it back.
set -euo pipefail
. "${BASH_SOURCE[0]%/*}/program.sh"

package=$INSTALL_DIR/update.tar
if [ ! -f "$package" ]; then
  echo "no update package at $package" >&2
  exit 1
fi

stage=$(mktemp -d "$INSTALL_DIR.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Unpacked apart first: a damaged package must not leave a half-replaced program.
tar -C "$stage" --no-same-owner -xf "$package"
if [ ! -x "$stage/apiserver" ]; then
  echo "the update package holds no apiserver program" >&2
  exit 1
fi

rm -rf "$PREVIOUS_DIR"
copyProgram "$INSTALL_DIR" "$PREVIOUS_DIR"
if ! copyProgram "$stage" "$INSTALL_DIR"; then
  echo "installing the update failed; putting the previous program back" >&2
  copyProgram "$PREVIOUS_DIR" "$INSTALL_DIR" || true
  exit 1
fi
rm -f "$package"
sync
"$SYSTEMCTL" restart apiserver.service
