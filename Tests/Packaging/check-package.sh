#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it as an administrator
# would meet it:
#  - its version is the one the sources give, and velkarn-host --version says
#    the same;
#  - it holds the host, the plug-in, the unit, the configuration (a conffile)
#    and the documentation; the maintainer scripts are executable shell;
#  - the unit runs the host as the user velkarn on the installed
#    configuration, with its storage as the only writable path
#    (systemd-analyze verify too, where systemd runs);
#  - lintian reports no error;
#  - the installed layout, unpacked into a scratch root, starts with the
#    unit's command line (paths moved into that root), loads the plug-in,
#    stores an instance into the root's /var/lib/velkarn-host and stops
#    cleanly on SIGTERM.
#
# Usage: check-package.sh BUILD_TREE EXPECTED_VERSION WORK_FOLDER
set -euo pipefail
build="$1"
expected_version="$2"
work="$3"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/package/zenbar-cloud_${expected_version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no package $deb; made: $(ls "$work/package")"

echo "== version and dependencies"
[[ "$(dpkg-deb --field "$deb" Version)" == "$expected_version" ]] || fail "package version"
dpkg-deb --field "$deb" Depends | grep -qw adduser || fail "the maintainer scripts need adduser"
dpkg-deb --field "$deb" Depends | grep -qw ca-certificates || fail "the installed configuration needs the system's CA bundle"

echo "== contents"
dpkg-deb --contents "$deb" | awk '{print $1, $6}' >"$work/contents.txt"
for entry in \
  "-rwxr-xr-x ./usr/bin/velkarn-host" \
  "-rw-r--r-- ./usr/lib/velkarn-host/plugins/libZenbarCloud.so.0.1" \
  "-rw-r----- ./etc/velkarn-host/velkarn-host.json" \
  "-rw-r--r-- ./lib/systemd/system/velkarn-host.service" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/copyright" \
  "-rw-r--r-- ./usr/share/doc/zenbar-cloud/changelog.Debian.gz" \
  "-rw-r--r-- ./usr/share/velkarn-host/explorer/jquery/dist/jquery.min.js"; do
  grep -qxF -- "$entry" "$work/contents.txt" || fail "missing or wrong mode: $entry"
done
grep -q '^lrwxrwxrwx ./usr/lib/velkarn-host/plugins/libZenbarCloud.so$' "$work/contents.txt" ||
  fail "the configuration's plug-in path libZenbarCloud.so is missing"

echo "== control files"
dpkg-deb --control "$deb" "$work/control"
[[ "$(cat "$work/control/conffiles")" == "/etc/velkarn-host/velkarn-host.json" ]] || fail "conffiles"
for script in postinst prerm postrm; do
  [[ -x "$work/control/$script" ]] || fail "$script is not executable"
  sh -n "$work/control/$script" || fail "$script is not valid shell"
done
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst does not create the system user"
grep -q 'chmod 0700' "$work/control/postinst" || fail "postinst does not make the storage private"

echo "== unpacked layout"
root="$work/root"
dpkg-deb --extract "$deb" "$root"
unit="$root/lib/systemd/system/velkarn-host.service"
for line in "User=velkarn" "ExecStart=/usr/bin/velkarn-host /etc/velkarn-host/velkarn-host.json" \
  "Restart=on-failure" "ProtectSystem=strict" "ReadWritePaths=/var/lib/velkarn-host" "NoNewPrivileges=yes"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
if [[ -d /run/systemd/system ]] && command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify"
else
  echo "(systemd is not running here: systemd-analyze verify skipped)"
fi
gzip -t "$root/usr/share/doc/zenbar-cloud/changelog.Debian.gz" || fail "changelog"
zcat "$root/usr/share/doc/zenbar-cloud/changelog.Debian.gz" | head -n 1 | grep -qF "($expected_version)" ||
  fail "the changelog's version is not the package's"

version_output="$("$root/usr/bin/velkarn-host" --version)"
grep -qF "$expected_version" <<<"$version_output" || fail "--version says '$version_output'"

echo "== lintian"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/install-dependencies.sh installs it)"
fi

echo "== the installed layout runs"
# The unit's command line, with the paths of the configuration moved into
# the scratch root and a port chosen by the kernel.
configuration="$root/etc/velkarn-host/velkarn-host.json"
sed -i -e "s|\"/var/lib/velkarn-host\"|\"$root/var/lib/velkarn-host\"|" \
  -e "s|\"/usr/lib/velkarn-host/|\"$root/usr/lib/velkarn-host/|" \
  -e 's|"HttpPort": 8042|"HttpPort": 0|' "$configuration"
grep -q "\"$root/var/lib/velkarn-host\"" "$configuration" || fail "the configuration has no storage folder"
mkdir -m 0700 -p "$root/var/lib/velkarn-host"
log="$work/host.log"
"$root/usr/bin/velkarn-host" --verbose "$configuration" >"$log" 2>&1 &
pid=$!
trap 'kill -KILL $pid 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -q "Velkarn has started" "$log" && break
  kill -0 $pid 2>/dev/null || { cat "$log"; fail "the host exited at start-up"; }
  sleep 0.1
done
grep -q "Velkarn has started" "$log" || { cat "$log"; fail "the host did not start within 60 s"; }
port=$(sed -n 's/.*server listening on [^ ]*:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
[[ -n "$port" ]] || { cat "$log"; fail "no listening port in the log"; }

curl -sf "http://127.0.0.1:$port/plugins" | grep -q '"zenbar-cloud"' || fail "the plug-in is not loaded"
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

kill -TERM $pid
status=0
wait $pid || status=$?
trap - EXIT
((status == 0)) || { cat "$log"; fail "the host exited with $status on SIGTERM"; }
echo "Package $deb: all checks passed"
