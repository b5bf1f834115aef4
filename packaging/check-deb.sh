#!/usr/bin/env bash
# Builds the .deb from a configured build folder and checks what it installs:
# the files and their modes, the settings as conffiles, the units as systemd
# reads them, and the update and reset scripts run against a temp folder with
# a recording systemctl.
set -euo pipefail
build=$(realpath "${1:?usage: check-deb.sh BUILD_DIR}")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

cmake --build "$build" --target apiserver >/dev/null
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$(ls "$work"/out/apiserver_*.deb)

listing=$(dpkg-deb -c "$deb")
expect_entry() {  # mode prefix, path
  grep -Eq "^$1 .* \./$2\$" <<<"$listing" || fail "missing $2 ($1) in $(basename "$deb")"
}
expect_entry '-rwxr-xr-x' opt/vuduzedoreziz/apiserver/apiserver
expect_entry '-rw-r--r--' opt/vuduzedoreziz/apiserver/configs/appconfig.toml
expect_entry '-rw-r--r--' opt/vuduzedoreziz/apiserver/configs/systemsettings.toml
expect_entry '-rw-r--r--' opt/vuduzedoreziz/apiserver/www/index.html
expect_entry '-rw-r--r--' opt/vuduzedoreziz/apiserver/public/station.css
for unit in apiserver mesureupdate mesurefail; do
  expect_entry '-rw-r--r--' "lib/systemd/system/$unit.service"
done
expect_entry '-rwxr-xr-x' usr/libexec/apiserver/mesureupdate
expect_entry '-rwxr-xr-x' usr/libexec/apiserver/mesurefail
expect_entry '-rw-r--r--' usr/libexec/apiserver/program.sh
expect_entry '-rw-r--r--' opt/vuduzedoreziz/apiserver/www/api.html
expect_entry '-rw-r--r--' usr/share/doc/apiserver/monitoring/prometheus-scrape.yml
expect_entry '-rw-r--r--' usr/share/doc/apiserver/monitoring/grafana-stations.json
expect_entry '-rw-r--r--' usr/share/doc/apiserver/monitoring/station-alerts.yml

dpkg-deb -f "$deb" Package | grep -qx apiserver || fail "package name"
# The https side is part of the program: its TLS library must come with it.
dpkg-deb -f "$deb" Depends | grep -q 'libssl3' || fail "libssl3 is not among the dependencies"
# The zip export streams through libarchive.
dpkg-deb -f "$deb" Depends | grep -q 'libarchive13' || fail "libarchive13 is not among the dependencies"
dpkg-deb -e "$deb" "$work/control"
grep -qx /opt/vuduzedoreziz/apiserver/configs/appconfig.toml "$work/control/conffiles" || fail "settings are not conffiles"
[ -x "$work/control/postinst" ] || fail "no postinst"

root=$work/root
dpkg-deb -x "$deb" "$root"
grep -qx 'WorkingDirectory=/opt/vuduzedoreziz/apiserver' "$root/lib/systemd/system/apiserver.service" ||
  fail "apiserver does not run in its installation folder"
# systemd checks each unit and that the programs it names exist in the package;
# the system's own units stand beside them for the targets they refer to.
cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --root="$root" \
  /lib/systemd/system/apiserver.service /lib/systemd/system/mesureupdate.service \
  /lib/systemd/system/mesurefail.service 2>"$work/verify.log" || {
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify refused the units"
}
if grep -v 'NetworkManager.service' "$work/verify.log" | grep -q .; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify warned about the units"
fi

# The scripts, as installed, against a station folder of their own.
station=$work/station/apiserver
mkdir -p "$station/configs" "$station/public/photos" "$station/www"
printf 'old program\n' >"$station/apiserver"
chmod 755 "$station/apiserver"
printf 'old page\n' >"$station/www/index.html"
printf 'station settings\n' >"$station/configs/appconfig.toml"
printf 'db\n' >"$station/mesures.db"
printf 'photo\n' >"$station/public/photos/1.png"
mkdir -p "$work/new/www" "$work/new/configs"
printf 'new program\n' >"$work/new/apiserver"
chmod 755 "$work/new/apiserver"
printf 'new page\n' >"$work/new/www/index.html"
printf 'shipped settings\n' >"$work/new/configs/appconfig.toml"
tar -C "$work/new" -cf "$station/update.tar" .
printf '#!/bin/sh\necho "$*" >>%q\n' "$work/systemctl.log" >"$work/systemctl"
chmod +x "$work/systemctl"
export APISERVER_DIR=$station APISERVER_SYSTEMCTL=$work/systemctl

"$root/usr/libexec/apiserver/mesureupdate" || fail "mesureupdate failed"
[ "$(cat "$station/apiserver")" = "new program" ] || fail "mesureupdate did not install the program"
[ "$(cat "$station/www/index.html")" = "new page" ] || fail "mesureupdate did not install the front end"
[ "$(cat "$station/configs/appconfig.toml")" = "station settings" ] || fail "mesureupdate replaced the settings"
[ -f "$station/mesures.db" ] && [ -f "$station/public/photos/1.png" ] || fail "mesureupdate lost station data"
[ ! -e "$station/update.tar" ] || fail "mesureupdate left the package"
[ "$(cat "$station.previous/apiserver")" = "old program" ] || fail "mesureupdate kept no previous program"
[ "$(cat "$work/systemctl.log")" = "restart apiserver.service" ] || fail "mesureupdate did not restart apiserver"

printf 'db after update\n' >"$station/mesures.db"
"$root/usr/libexec/apiserver/mesurefail" || fail "mesurefail failed"
[ "$(cat "$station/apiserver")" = "old program" ] || fail "mesurefail did not restore the program"
[ "$(cat "$station/www/index.html")" = "old page" ] || fail "mesurefail did not restore the front end"
[ "$(cat "$station/mesures.db")" = "db after update" ] || fail "mesurefail touched the database"
[ "$(tail -n1 "$work/systemctl.log")" = "--no-block restart apiserver.service" ] || fail "mesurefail did not restart apiserver"

# A package without a program is refused before anything changes.
mkdir -p "$work/bad" && printf 'x\n' >"$work/bad/readme"
tar -C "$work/bad" -cf "$station/update.tar" .
if "$root/usr/libexec/apiserver/mesureupdate" 2>/dev/null; then fail "mesureupdate took a package without a program"; fi
[ "$(cat "$station/apiserver")" = "old program" ] || fail "a refused package changed the program"
rm -rf "$station.previous" "$station/update.tar"
if "$root/usr/libexec/apiserver/mesureupdate" 2>/dev/null; then fail "mesureupdate ran without a package"; fi
if "$root/usr/libexec/apiserver/mesurefail" 2>/dev/null; then fail "mesurefail ran without a previous installation"; fi

echo "check-deb: $(basename "$deb") ok"
