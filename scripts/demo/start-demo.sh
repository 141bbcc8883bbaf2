#!/usr/bin/env bash
# The local demo of Zenbar Cloud, on an already built tree:
#
#   host A   velkarn-host with libZenbarCloud.so on 127.0.0.1:8042, the one the
#            administrator opens in a browser;
#   host B   a local "managed server": velkarn-host over HTTPS (a certificate
#            authority made for the demo) with Basic authentication, which A
#            reaches as https://velkarn.zenbar.cloud/ ("HttpConnectTo" points
#            that name at B, "HttpsCACertificates" trusts the demo authority).
#
# A few generated sample instances are stored in A. Ctrl-C (or SIGTERM) stops
# both hosts. Everything the demo writes is in the demo folder (default
# ./demo, ignored by git); delete it to start afresh.
#
#   start-demo.sh --build BUILD_FOLDER [--demo-folder FOLDER] [--port PORT]
#                 [--no-demo-server] [--samples COUNT]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=""
demo="$root/demo"
port=8042
demo_server=1
samples=5
readonly user="demo"
readonly password="zenbar-demo"
readonly managed_host="velkarn.zenbar.cloud"

usage() {
  sed -n '/^#   start-demo.sh/,/^#  *\[--no-demo/p' "${BASH_SOURCE[0]}" | sed 's/^# *//' >&2
}

while (($# > 0)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --demo-folder) demo="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --no-demo-server) demo_server=0; shift ;;
    --samples) samples="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "Unknown option: $1" >&2; usage; exit 2 ;;
  esac
done

[[ -n "$build" ]] || { usage; exit 2; }
build="$(cd "$build" && pwd)"
host_executable="$build/Host/velkarn-host"
plugin="$build/Plugin/libZenbarCloud.so"
for file in "$host_executable" "$plugin"; do
  [[ -e "$file" ]] || { echo "$file is missing: build the project first (./run.sh does)" >&2; exit 1; }
done
[[ "$port" =~ ^[0-9]+$ ]] || { echo "--port takes a number, not \"$port\"" >&2; exit 2; }
[[ "$samples" =~ ^[0-9]+$ ]] || { echo "--samples takes a number, not \"$samples\"" >&2; exit 2; }
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"

# Fills a configuration template of Host/Samples: each NAME=VALUE replaces
# @NAME@.
fill_template() {
  local template="$1" target="$2"
  shift 2
  local expressions=()
  for pair in "$@"; do
    local value="${pair#*=}"
    value="${value//\\/\\\\}"
    value="${value//|/\\|}"
    value="${value//&/\\&}"
    expressions+=(-e "s|@${pair%%=*}@|${value}|g")
  done
  sed "${expressions[@]}" "$root/Host/Samples/$template" >"$target"
}

# Waits until a host logs "Velkarn has started"; false when it exits first or
# after 30 s.
wait_for_start() {
  local pid="$1" log="$2"
  for ((i = 0; i < 300; i++)); do
    grep -q "Velkarn has started" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

local_pid=""
managed_pid=""
stop_hosts() {
  trap - EXIT INT TERM
  local pids=()
  for pid in "$local_pid" "$managed_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
  done
  if ((${#pids[@]} > 0)); then
    echo
    echo "Stopping the demo..."
    wait "${pids[@]}" 2>/dev/null || true
  fi
}
trap stop_hosts EXIT
trap 'exit 0' INT TERM

ca_certificates="/etc/ssl/certs/ca-certificates.crt"
connect_to=""
if ((demo_server)); then
  if [[ ! -f "$demo/certificates/ca.pem" || ! -f "$demo/certificates/server.pem" ]]; then
    echo "Making the demo's certificate authority in $demo/certificates"
    "$root/scripts/demo/make-certificates.sh" "$demo/certificates" "$managed_host"
  fi
  ca_certificates="$demo/certificates/ca.pem"

  fill_template DemoManagedServer.json.in "$demo/managed-server.json" \
    "DEMO_FOLDER=$demo" "DEMO_USER=$user" "DEMO_PASSWORD=$password"
  : >"$demo/managed-server.log"
  "$host_executable" --verbose "$demo/managed-server.json" >>"$demo/managed-server.log" 2>&1 &
  managed_pid=$!
  if ! wait_for_start "$managed_pid" "$demo/managed-server.log"; then
    echo "The managed server did not start; its log ($demo/managed-server.log):" >&2
    cat "$demo/managed-server.log" >&2
    exit 1
  fi
  managed_port="$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$demo/managed-server.log" | head -n 1)"
  connect_to="\"$managed_host:443\": \"127.0.0.1:$managed_port\""
fi

fill_template DemoLocalServer.json.in "$demo/local-server.json" \
  "DEMO_FOLDER=$demo" "HTTP_PORT=$port" "PLUGIN=$plugin" "CA_CERTIFICATES=$ca_certificates" \
  "CONNECT_TO=$connect_to"
: >"$demo/local-server.log"
"$host_executable" --verbose "$demo/local-server.json" >>"$demo/local-server.log" 2>&1 &
local_pid=$!
if ! wait_for_start "$local_pid" "$demo/local-server.log"; then
  echo "Velkarn did not start on 127.0.0.1:$port (is the port taken? try --port); its log:" >&2
  cat "$demo/local-server.log" >&2
  exit 1
fi

# The demo runs unattended: failed synchronizations are retried and a restart
# resumes what was pending (the dashboard's third option).
if ! curl --silent --show-error --fail --output /dev/null --noproxy '*' \
  --data '{"AutomatedRecovery": true}' "http://127.0.0.1:$port/plugins/zenbar-cloud/api/options"; then
  echo "Could not turn on the automated recovery of the Zenbar Cloud plugin" >&2
  exit 1
fi

# The same sample instances every run: storing them again changes nothing.
if ((samples > 0)); then
  if [[ ! -f "$demo/samples/instance-$samples.dcm" ]]; then
    rm -rf "$demo/samples"
    "$root/scripts/demo/generate-instances.sh" "$demo/samples" "$samples" "Demo^Patient"
  fi
  for ((i = 1; i <= samples; i++)); do
    if ! curl --silent --show-error --fail --output /dev/null --noproxy '*' \
      --data-binary "@$demo/samples/instance-$i.dcm" "http://127.0.0.1:$port/instances"; then
      echo "Could not store the sample $demo/samples/instance-$i.dcm" >&2
      exit 1
    fi
  done
fi

base="http://127.0.0.1:$port"
dashboard="$base/plugins/zenbar-cloud/app/index.html"
explorer="$base/explorer/index.html"
status="$base/plugins/zenbar-cloud/api/status"
# Only addresses that answer are printed: each is asked once first.
for address in "$dashboard" "$explorer" "$status"; do
  if ! curl --silent --fail --output /dev/null --noproxy '*' "$address"; then
    echo "The demo's host does not answer $address; its log ($demo/local-server.log):" >&2
    cat "$demo/local-server.log" >&2
    exit 1
  fi
done
cat <<TEXT

Zenbar Cloud demo is running.

  Dashboard:  $dashboard
  Explorer:   $explorer
  REST API:   $status   (curl it; the other routes are under the same folder)
TEXT
if ((demo_server)); then
  cat <<TEXT

  Local managed server (host B, https://127.0.0.1:$managed_port/, CA $demo/certificates/ca.pem).
  In the dashboard, choose "Managed Velkarn server by Zenbar" and type:
    URL:       https://$managed_host/
    Username:  $user
    Password:  $password
  then "Test connection" and "Connect". New instances are sent at once; press
  "Replay whole history" to send the $samples sample instance(s) already stored.
TEXT
else
  cat <<TEXT

  No local managed server (--no-demo-server): outgoing HTTPS is verified with
  $ca_certificates.
TEXT
fi
cat <<TEXT

  Logs: $demo/local-server.log$( ((demo_server)) && echo " and $demo/managed-server.log")
Press Ctrl-C to stop.
TEXT

# Runs until Ctrl-C, or until one of the hosts ends on its own.
while :; do
  for pid in "$local_pid" "$managed_pid"; do
    if [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null; then
      echo "A host of the demo stopped on its own; see the logs in $demo" >&2
      exit 1
    fi
  done
  sleep 1 &
  wait $! || true
done
