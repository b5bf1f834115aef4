# Shared by mesureupdate and mesurefail: where the backend lives and which of
# its files are program files. Settings, the database and the photos are the
# station's own data and are never replaced, kept or restored.

INSTALL_DIR=${APISERVER_DIR:-/opt/vuduzedoreziz/apiserver}
PREVIOUS_DIR=${INSTALL_DIR}.previous
SYSTEMCTL=${APISERVER_SYSTEMCTL:-systemctl}

exclusions=(--exclude=./configs --exclude=./public/photos --exclude='./*.db' --exclude='./*.db-*'
  --exclude=./update.tar --exclude=./core)

# Copies the program files of one folder into another. Existing files are
# replaced by new ones rather than written into, so a running program is safe.
copyProgram() {
  local from=$1 to=$2
  mkdir -p "$to"
  tar -C "$from" "${exclusions[@]}" -cf - . | tar -C "$to" --no-same-owner -xf -
}
