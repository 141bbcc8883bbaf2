#!/usr/bin/env bash
# Builds the two Debian packages of a build tree and checks them as an
# administrator would meet them:
#  - velkarn-host (the server) and zenbar-cloud (the plug-in) have the
#    versions that the sources give, and velkarn-host --version says the
#    host's; velkarn-host recommends zenbar-cloud and takes over the files of
#    the older zenbar-cloud that held both (Breaks and Replaces);
#  - velkarn-host holds the server, the unit, the configuration and the
#    logrotate rules (conffiles), its manual page and documentation;
#    zenbar-cloud holds the plug-in and its documentation, no server, and its
#    scripts start none; no file is in both;
#  - the unit runs the host as the user velkarn on the installed
#    configuration, with its storage and log folders as the only writable
#    paths, and no more exposed than systemd-analyze's 3.2 (offline);
#  - the manual page renders without a warning and documents every option of
#    --help; logrotate reads the rules;
#  - lintian reports no error, and no warning that an override does not
#    explain;
#  - dpkg installs both into a scratch root over a stand-in of the older
#    zenbar-cloud; the installed server, started with the unit's command line
#    (paths moved into that root), loads the plug-in from the packaged
#    folder, stores an instance, reopens its log after a rotation by the
#    packaged rules, and stops cleanly on SIGTERM; without zenbar-cloud it
#    starts with no plug-in.
#
# Usage: check-package.sh BUILD_TREE HOST_PACKAGE_VERSION PLUGIN_PACKAGE_VERSION WORK_FOLDER
set -euo pipefail
build="$1"
host_version="$2"
plugin_version="$3"
work="$4"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
architecture="$(dpkg --print-architecture)"
declare -A deb version
version[velkarn-host]="$host_version"
version[zenbar-cloud]="$plugin_version"
for package in velkarn-host zenbar-cloud; do
  (cd "$build" && cpack --config "$build/Packaging/$package.cpack.cmake" -B "$work/package" >"$work/cpack-$package.log" 2>&1) ||
    { cat "$work/cpack-$package.log"; fail "cpack $package"; }
  # Debian's file names leave the epoch out.
  deb[$package]="$work/package/${package}_${version[$package]#*:}_$architecture.deb"
  [[ -f "${deb[$package]}" ]] || fail "no package ${deb[$package]}; made: $(ls "$work/package")"
done
host_deb="${deb[velkarn-host]}"
plugin_deb="${deb[zenbar-cloud]}"

echo "== versions and relations"
for package in velkarn-host zenbar-cloud; do
  [[ "$(dpkg-deb --field "${deb[$package]}" Package)" == "$package" ]] || fail "$package: package name"
  [[ "$(dpkg-deb --field "${deb[$package]}" Version)" == "${version[$package]}" ]] || fail "$package: version"
done
# The older zenbar-cloud held the server: the split must sort above it.
dpkg --compare-versions "$plugin_version" gt "2.0.0+0.1-1" || fail "zenbar-cloud $plugin_version is not an upgrade"
depends="$(dpkg-deb --field "$host_deb" Depends)"
grep -qw adduser <<<"$depends" || fail "velkarn-host's maintainer scripts need adduser"
grep -qw ca-certificates <<<"$depends" || fail "the installed configuration needs the system's CA bundle"
grep -qw zenbar-cloud <<<"$(dpkg-deb --field "$host_deb" Recommends)" || fail "velkarn-host does not recommend zenbar-cloud"
for field in Breaks Replaces; do
  [[ "$(dpkg-deb --field "$host_deb" "$field")" == "zenbar-cloud (<< 1:0.1-1~)" ]] ||
    fail "velkarn-host's $field does not take over the older zenbar-cloud"
done
! dpkg-deb --field "$plugin_deb" Depends Recommends Pre-Depends | grep -qw velkarn-host ||
  fail "zenbar-cloud must install next to any Velkarn server, not pull velkarn-host in"

echo "== contents"
for package in velkarn-host zenbar-cloud; do
  dpkg-deb --contents "${deb[$package]}" | awk '{print $1, $6}' >"$work/contents-$package.txt"
done
for entry in \
  "-rwxr-xr-x ./usr/bin/velkarn-host" \
  "drwxr-xr-x ./usr/lib/velkarn-host/plugins/" \
  "-rw-r----- ./etc/velkarn-host/velkarn-host.json" \
  "-rw-r--r-- ./etc/logrotate.d/velkarn-host" \
  "-rw-r--r-- ./lib/systemd/system/velkarn-host.service" \
  "-rw-r--r-- ./usr/share/man/man8/velkarn-host.8.gz" \
  "-rw-r--r-- ./usr/share/doc/velkarn-host/copyright" \
  "-rw-r--r-- ./usr/share/doc/velkarn-host/changelog.Debian.gz" \
  "-rw-r--r-- ./usr/share/velkarn-host/explorer/jquery/dist/jquery.min.js"; do
  grep -qxF -- "$entry" "$work/contents-velkarn-host.txt" || fail "velkarn-host: missing or wrong mode: $entry"
done
for entry in \
  "-rw-r--r-- ./usr/lib/velkarn-host/plugins/libZenbarCloud.so.0.1" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/copyright" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/README.Debian" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/README.md" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/changelog.Debian.gz"; do
  grep -qxF -- "$entry" "$work/contents-zenbar-cloud.txt" || fail "zenbar-cloud: missing or wrong mode: $entry"
done
grep -q '^lrwxrwxrwx ./usr/lib/velkarn-host/plugins/libZenbarCloud.so$' "$work/contents-zenbar-cloud.txt" ||
  fail "the plug-in's unversioned name libZenbarCloud.so, which a folder of plug-ins loads, is missing"
if grep -E ' \./(usr/bin|usr/sbin|etc|lib/systemd)/' "$work/contents-zenbar-cloud.txt"; then
  fail "zenbar-cloud installs a server's files (above)"
fi
# dpkg refuses two packages that ship the same file (folders may be shared).
shared="$(comm -12 <(grep -v '^d' "$work/contents-velkarn-host.txt" | cut -d' ' -f2 | sort) \
  <(grep -v '^d' "$work/contents-zenbar-cloud.txt" | cut -d' ' -f2 | sort))"
[[ -z "$shared" ]] || fail "files in both packages: $shared"

echo "== control files"
for package in velkarn-host zenbar-cloud; do
  dpkg-deb --control "${deb[$package]}" "$work/control-$package"
done
[[ "$(cat "$work/control-velkarn-host/conffiles")" == \
  "$(printf '%s\n' /etc/logrotate.d/velkarn-host /etc/velkarn-host/velkarn-host.json)" ]] || fail "velkarn-host's conffiles"
[[ ! -e "$work/control-zenbar-cloud/conffiles" ]] || fail "zenbar-cloud has conffiles"
for script in velkarn-host/postinst velkarn-host/prerm velkarn-host/postrm zenbar-cloud/preinst zenbar-cloud/postinst; do
  [[ -x "$work/control-$script" ]] || fail "$script is not executable"
  sh -n "$work/control-$script" || fail "$script is not valid shell"
done
grep -q 'adduser --system' "$work/control-velkarn-host/postinst" || fail "postinst does not create the system user"
grep -q 'chmod 0700' "$work/control-velkarn-host/postinst" || fail "postinst does not make the storage private"
if grep -En '(^|[;&|]|then|do)[[:space:]]*(deb-systemd-invoke|systemctl|invoke-rc\.d)[[:space:]].*(start|restart|reload)' \
  "$work"/control-zenbar-cloud/*inst; then
  fail "zenbar-cloud's scripts start or restart a server (above)"
fi

echo "== unit"
root="$work/root"
dpkg-deb --extract "$host_deb" "$work/host-files"
unit="$work/host-files/lib/systemd/system/velkarn-host.service"
for line in "User=velkarn" "ExecStart=/usr/bin/velkarn-host /etc/velkarn-host/velkarn-host.json" \
  "ExecReload=/bin/kill -HUP \$MAINPID" "Restart=on-failure" "ProtectSystem=strict" \
  "ReadWritePaths=/var/lib/velkarn-host" "LogsDirectory=velkarn-host" "NoNewPrivileges=yes" \
  "Documentation=man:velkarn-host(8)"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
# Under ProtectSystem=strict the log can only go to the unit's LogsDirectory.
grep -qF '"LogFile": "/var/log/velkarn-host/velkarn-host.log"' "$work/host-files/etc/velkarn-host/velkarn-host.json" ||
  fail "the configuration's LogFile is not in the unit's LogsDirectory"
if [[ -d /run/systemd/system ]] && command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify"
else
  echo "(systemd is not running here: systemd-analyze verify skipped)"
fi
systemd-analyze security --offline=true --threshold=32 "$unit" >"$work/security.txt" 2>&1 ||
  { tail -n 1 "$work/security.txt"; fail "the unit is more exposed than 3.2"; }
tail -n 1 "$work/security.txt"

echo "== changelogs"
for package in velkarn-host zenbar-cloud; do
  changelog="$work/$package.changelog"
  dpkg-deb --fsys-tarfile "${deb[$package]}" | tar -xOf - "./usr/share/doc/$package/changelog.Debian.gz" >"$changelog.gz"
  gzip -t "$changelog.gz" || fail "$package's changelog"
  zcat "$changelog.gz" | head -n 1 | grep -qF "$package (${version[$package]})" ||
    fail "$package's changelog does not start with $package (${version[$package]})"
done

echo "== manual page"
manual="$work/host-files/usr/share/man/man8/velkarn-host.8.gz"
# Every groff warning, which man writes to standard error.
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$manual" >"$work/manual.txt" 2>"$work/manual.err" ||
  { cat "$work/manual.err"; fail "man -l velkarn-host.8.gz"; }
[[ ! -s "$work/manual.err" ]] || { cat "$work/manual.err"; fail "the manual page renders with warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION SIGNALS "EXIT STATUS" FILES; do
  grep -qx "$section" "$work/manual.txt" || fail "the manual page has no section $section"
done
help_text="$("$work/host-files/usr/bin/velkarn-host" --help)"
# Every command-line option and configuration option that --help names.
for option in $(grep -oE -- '--[a-z]+' <<<"$help_text" | sort -u) \
  $(sed -n '/Options of the configuration:/,/^$/p' <<<"$help_text" | sed 's/.*configuration://; s/([^)]*)//g' |
    tr ',.' '  ' | grep -oE '[A-Z][A-Za-z]+' | sort -u); do
  grep -qF -- "$option" "$work/manual.txt" || fail "the manual page does not describe $option of --help"
done

version_output="$("$work/host-files/usr/bin/velkarn-host" --version)"
grep -qxF "package velkarn-host $host_version" <<<"$version_output" || fail "--version says '$version_output'"

echo "== logrotate rules"
rules="$work/host-files/etc/logrotate.d/velkarn-host"
logrotate -d -s "$work/logrotate-dry.state" "$rules" >"$work/logrotate-dry.log" 2>&1 ||
  { cat "$work/logrotate-dry.log"; fail "logrotate -d"; }
# logrotate skips a line it cannot read, says so, and still succeeds.
if grep '^error:' "$work/logrotate-dry.log"; then
  fail "logrotate cannot read the rules (above)"
fi
grep -qF "/var/log/velkarn-host/velkarn-host.log" "$work/logrotate-dry.log" ||
  { cat "$work/logrotate-dry.log"; fail "logrotate does not consider the configuration's log file"; }

echo "== lintian"
if command -v lintian >/dev/null; then
  # velkarn-host's overrides give the reason of each warning that it keeps.
  lintian --fail-on error,warning "$host_deb" "$plugin_deb" || fail "lintian reports errors or warnings"
else
  fail "lintian is not installed (scripts/install-dependencies.sh installs it)"
fi

echo "== dpkg installs both over the older zenbar-cloud"
# A scratch root with a database of its own; the maintainer scripts run
# outside it with DPKG_ROOT set, where they leave the running system alone.
# The root's empty database cannot satisfy the libraries' dependencies, so
# dpkg is told to overlook them; file conflicts, Breaks and Replaces are
# still enforced.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_in_root() {
  local status=0
  local run=()
  [[ $(id -u) -eq 0 ]] || run=(fakeroot)
  "${run[@]}" dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-depends \
    --force-not-root "$@" </dev/null >>"$work/dpkg.out" 2>&1 || status=$?
  return $status
}
# What the older package held, as far as the split is concerned.
old="$work/old-zenbar-cloud"
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/etc/velkarn-host" "$old/lib/systemd/system" \
  "$old/usr/lib/velkarn-host/plugins"
printf '#!/bin/sh\nexit 1\n' >"$old/usr/bin/velkarn-host"
chmod 0755 "$old/usr/bin/velkarn-host"
echo '{"Plugins": ["/usr/lib/velkarn-host/plugins/libZenbarCloud.so"]}' >"$old/etc/velkarn-host/velkarn-host.json"
cp "$unit" "$old/lib/systemd/system/velkarn-host.service"
echo "old plug-in" >"$old/usr/lib/velkarn-host/plugins/libZenbarCloud.so.0.1"
echo /etc/velkarn-host/velkarn-host.json >"$old/DEBIAN/conffiles"
printf '%s\n' "Package: zenbar-cloud" "Version: 2.0.0+0.1-1" "Architecture: $architecture" \
  "Maintainer: Zenbar <support@zenbar.cloud>" "Description: older combined package" >"$old/DEBIAN/control"
dpkg-deb --root-owner-group --build "$old" "$work/old-zenbar-cloud.deb" >/dev/null
dpkg_in_root --install "$work/old-zenbar-cloud.deb" || { cat "$work/dpkg.out"; fail "dpkg: the older package"; }
# velkarn-host first, as apt may order it: its files are still the older
# zenbar-cloud's then, which only Replaces lets it take; Breaks has that
# package upgraded in the same run.
dpkg_in_root --auto-deconfigure --install "$host_deb" "$plugin_deb" ||
  { cat "$work/dpkg.out"; fail "dpkg: velkarn-host and zenbar-cloud over the older zenbar-cloud"; }
for package in velkarn-host zenbar-cloud; do
  [[ "$(dpkg-query --root="$root" -W -f='${Status} ${Version}' "$package")" == \
    "install ok installed ${version[$package]}" ]] || fail "$package is not installed in the scratch root"
done
for path in /usr/bin/velkarn-host /etc/velkarn-host/velkarn-host.json /lib/systemd/system/velkarn-host.service; do
  [[ "$(dpkg-query --root="$root" -S "$path")" == "velkarn-host: $path" ]] || fail "$path is not velkarn-host's"
done
dpkg-query --root="$root" -W -f='${Conffiles}\n' velkarn-host | grep -q '/etc/velkarn-host/velkarn-host.json' ||
  fail "velkarn-host does not own the configuration as a conffile"
cmp -s "$root/etc/velkarn-host/velkarn-host.json" "$work/host-files/etc/velkarn-host/velkarn-host.json" ||
  fail "the older package's unchanged configuration was not replaced by velkarn-host's"
cmp -s "$root/usr/bin/velkarn-host" "$work/host-files/usr/bin/velkarn-host" || fail "the older server is still installed"
[[ -d "$root/var/lib/velkarn-host" && -d "$root/var/log/velkarn-host" ]] ||
  fail "velkarn-host's postinst did not make the storage and log folders"

echo "== the installed server loads the plug-in from the packaged folder"
# The unit's command line, with the paths of the configuration moved into
# the scratch root and a port chosen by the kernel.
configuration="$root/etc/velkarn-host/velkarn-host.json"
sed -i -e "s|\"/var/|\"$root/var/|" -e "s|\"/usr/lib/velkarn-host/|\"$root/usr/lib/velkarn-host/|" \
  -e 's|"HttpPort": 8042|"HttpPort": 0|' "$configuration"
grep -q "\"$root/var/lib/velkarn-host\"" "$configuration" || fail "the configuration has no storage folder"
grep -q "\"$root/usr/lib/velkarn-host/plugins\"" "$configuration" ||
  fail "the configuration does not load the folder of plug-ins"
log="$root/var/log/velkarn-host/velkarn-host.log"
pid=""
port=""
trap '[[ -z "$pid" ]] || kill -KILL "$pid" 2>/dev/null || true' EXIT

# Starts the installed server, waits for it to be ready; sets pid and port.
start_host() {
  local started="$work/started-$1.log"
  "$root/usr/bin/velkarn-host" --verbose "$configuration" >"$started" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q "Velkarn has started" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$started" "$log"; fail "the host exited at start-up"; }
    sleep 0.1
  done
  grep -q "Velkarn has started" "$log" || { cat "$started" "$log"; fail "the host did not start within 60 s"; }
  port=$(sed -n 's/.*server listening on [^ ]*:\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  [[ -n "$port" ]] || { cat "$log"; fail "no listening port in the log"; }
}

stop_host() {
  local status=0
  kill -TERM "$pid"
  wait "$pid" || status=$?
  pid=""
  ((status == 0)) || { cat "$log"; fail "the host exited with $status on SIGTERM"; }
}

start_host with-plugin
described=$(curl -sf "http://127.0.0.1:$port/plugins/zenbar-cloud") || fail "the plug-in is not loaded"
[[ "$(jq -r .Path <<<"$described")" == "$root/usr/lib/velkarn-host/plugins/libZenbarCloud.so" ]] ||
  fail "the plug-in was loaded from elsewhere: $described"
plugin_upstream="${plugin_version#*:}"
[[ "$(jq -r .Version <<<"$described")" == "${plugin_upstream%-*}" ]] || fail "the plug-in reports $described"
printf '%s\n' '(0008,0016) UI =SecondaryCaptureImageStorage' \
  '(0008,0018) UI [1.2.826.0.1.3680043.2.1143.4242]' '(0010,0010) PN [Package^Test]' \
  '(0020,000d) UI [1.2.826.0.1.3680043.2.1143.4240]' '(0020,000e) UI [1.2.826.0.1.3680043.2.1143.4241]' \
  >"$work/instance.dump"
dump2dcm -q "$work/instance.dump" "$work/instance.dcm"
answer=$(curl -sf --data-binary @"$work/instance.dcm" -H "Content-Type: application/dicom" \
  "http://127.0.0.1:$port/instances") || fail "the upload was refused"
grep -q '"Success"' <<<"$answer" || fail "upload answered $answer"
stored=$(find "$root/var/lib/velkarn-host" -type f -size +400c ! -name '*.db*' ! -name '*.sqlite*' | wc -l)
((stored >= 1)) || fail "no file stored under the root's /var/lib/velkarn-host"

echo "== a rotation by the packaged rules"
# The installed rules with the log moved into the scratch root, and the
# unit's reload (SIGHUP to the main process) sent to this host.
sed -e "s|^/var/log/|$root/var/log/|" -e '/^\tpostrotate$/,/^\tendscript$/{/^\t\t/d}' \
  -e "s|^\tpostrotate$|&\n\t\tkill -HUP $pid|" "$root/etc/logrotate.d/velkarn-host" >"$work/logrotate.conf"
grep -qxF $'\t\t'"kill -HUP $pid" "$work/logrotate.conf" || fail "the rules have no postrotate script to replace"
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" >"$work/logrotate.log" 2>&1 ||
  { cat "$work/logrotate.log"; fail "logrotate"; }
for _ in $(seq 600); do
  grep -q "SIGHUP: the log file was reopened" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "SIGHUP: the log file was reopened" "$log" || fail "the host did not reopen its log after the rotation"
grep -q "Velkarn has started" "$log.1" || fail "the rotated log does not hold the lines before the rotation"
[[ "$(stat -c %a "$log")" == 600 ]] || fail "the reopened log is not private"
curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the host does not answer after the rotation"
stop_host
grep -q "Velkarn has stopped" "$log" || fail "the lines after the rotation do not reach the new log"

echo "== without zenbar-cloud, the server starts with no plug-in"
dpkg_in_root --remove zenbar-cloud || { cat "$work/dpkg.out"; fail "dpkg --remove zenbar-cloud"; }
[[ ! -e "$root/usr/lib/velkarn-host/plugins/libZenbarCloud.so" ]] || fail "the plug-in is still installed"
[[ -d "$root/usr/lib/velkarn-host/plugins" ]] || fail "the folder of plug-ins went with zenbar-cloud"
rm -f "$log" "$log".*
start_host without-plugin
plugins=$(curl -sf "http://127.0.0.1:$port/plugins") || fail "GET /plugins"
[[ "$(jq length <<<"$plugins")" == 0 ]] || fail "plug-ins are loaded without zenbar-cloud: $plugins"
stop_host
trap - EXIT
echo "Packages $host_deb and $plugin_deb: all checks passed"
