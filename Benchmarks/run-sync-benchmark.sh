#!/usr/bin/env bash
# End-to-end synchronisation benchmark, every measurement side by side in one
# run, on loopback:
#
#   baseline    curl posts the work set to host B's STOW-RS receiver, in the
#               multipart bodies of about 5 MiB it is cached in;
#   dicomweb    curl posts the same bodies to host A; A's plug-in, connected to
#               the "dryx" destination, sends them to B's STOW-RS receiver;
#   peer        the same, the plug-in connected to the "velkarn-cloud"
#               destination: one gzip-compressed upload per instance to B;
#   replay      the plug-in's own pipeline alone: the work set is stored in A
#               first with AutomatedRouting off, then a replay sends it to B
#               ("replay-dw": DICOMweb, "replay-peer": managed server), timed
#               from the replay request to the last instance counted; next to
#               it, "zlib -6" is the CPU time of zlib's gzip at level 6
#               compressing the same files one by one on one thread;
#   deid        the LAN replay to DICOMweb ("dryx") with de-identification off,
#               then on (SendPossiblyBurnedIn, as the work sets are secondary
#               captures), on the same set: the ratio is on / off throughput;
#               the "on" run must count every instance de-identified;
#   wan         the same replays through latency-proxy.py, which delays every
#               byte 20 ms each way (a 40 ms round trip; --wan-delay-ms), next
#               to curl posting the multipart bodies on one connection through
#               the same proxy, and, for the managed server (16 KiB instances),
#               curl posting each instance's gzip body (zlib -6) to B's
#               /instances one after the other on one kept-alive connection;
#   small       3,000 instances of 2 KB stored in A, then replayed to the
#               managed server ("replay-peer"), next to B storing the same
#               files posted by 4 curl processes at once, each on one
#               kept-alive connection ("baseline-4"): the pace at which B itself
#               takes small instances;
#   startup     host A started with a change log of 100,000 changes (written
#               into its index while it is stopped), "AutomatedRecovery" on
#               and no stored checkpoint: the plug-in moves its checkpoint to
#               the end of the log as it starts; the figures are the delay
#               from the host's "Velkarn has started" line to the first
#               answer of the plug-in's /api/status, and from the launch to
#               both (the host writes that line once the plug-in has handled
#               its start notification);
#
# The replay part also sends a work set of 16-bit images (smooth structure and
# 4 bits of noise, which gzip shrinks as it does real radiographs) to the
# managed server, next to zlib -6 on those files: the pseudo-random pixel data
# of the other work sets is the compressor's worst case.
#
# B always serves HTTPS (the two destination kinds accept only https URLs);
# A reaches the destinations' fixed host names at B through "HttpConnectTo",
# and the baseline's curl reaches B with the same certificate and TLS, so the
# three paths differ only by what the plug-in adds. Throughput runs from the
# first store (curl starts) to the moment B holds the whole set: curl's exit
# for the baseline, "InstancesSuccess" = N in the plug-in's status otherwise.
# Host A's peak resident memory (VmHWM) is read at the end of its DICOMweb
# runs, for a 1 GB and a 4 GB work set.
#
# Usage: Benchmarks/run-sync-benchmark.sh [--quick] [--build-dir DIR] [--no-memory]
#          [--only PART[,PART...]] [--wan-delay-ms N] [--repeat N]
#          [--startup-compare PLUGIN]
#   --quick        small work sets (about 10% of the full ones): a sanity run
#   --build-dir    the build tree (default: build-bench, next to this folder)
#   --no-memory    skip the 4 GB memory run
#   --only         run only these parts, among dicomweb, peer (each with the
#                  baseline of the live runs), replay, deid, wan, small,
#                  startup and memory (the two DICOMweb runs behind the
#                  peak-memory figures)
#   --wan-delay-ms the proxy's delay each way in the WAN runs (default 20)
#   --repeat       run the replay, deid, WAN, small and startup parts N times
#                  (default 1), each
#                  baseline next to its own runs, and end with the median of
#                  each ratio: one pair of runs can be off by 20% on a busy
#                  machine
#   --startup-compare  the start-up part also starts a host with this other
#                  build of the plug-in (e.g. an older one), in turn with
#                  the build's, on the same index
# ZENBAR_LOCAL_WRAPPER, when set, is a command that host A runs under, e.g.
# "valgrind --tool=callgrind --callgrind-out-file=/tmp/a.%p.callgrind" to
# profile the plug-in's side (figures are then meaningless, the profile not);
# ZENBAR_REMOTE_WRAPPER does the same for host B.
# ZENBAR_BEFORE_REPLAY, when set, is a command run with host A's process ID
# as its argument right before a replay starts, e.g. "callgrind_control -z"
# so that the profile holds the replay alone.
# Work sets are generated once and cached under BUILD/Benchmarks/work-sets.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
quick=0
memory=1
only=""
wan_delay_ms=20
repeat=1
startup_compare=""
usage="usage: $0 [--quick] [--build-dir DIR] [--no-memory] [--only PART[,PART...]] [--wan-delay-ms N] [--repeat N] [--startup-compare PLUGIN]"
while (($# > 0)); do
  case "$1" in
    --quick) quick=1 ;;
    --build-dir) build="$(cd "$2" && pwd)"; shift ;;
    --no-memory) memory=0 ;;
    --only) only="$2"; shift ;;
    --wan-delay-ms) wan_delay_ms="$2"; shift ;;
    --repeat) repeat="$2"; shift ;;
    --startup-compare) startup_compare="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
  echo "$usage" >&2
  exit 2
fi
for part in ${only//,/ }; do
  case "$part" in
    dicomweb | peer | replay | deid | wan | small | startup | memory) ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

# wants PART: whether this run measures that part.
wants() {
  [[ -z "$only" || ",$only," == *",$1,"* ]]
}
wants memory || memory=0

host_binary="$build/Host/velkarn-host"
plugin="$build/Plugin/libZenbarCloud.so"
make_work_set="$build/Benchmarks/ZenbarMakeWorkSet"
for file in "$host_binary" "$plugin" "$make_work_set"; do
  if [[ ! -x "$file" && ! -f "$file" ]]; then
    echo "missing $file: cmake --build $build --target velkarn-host ZenbarCloud ZenbarMakeWorkSet" >&2
    exit 1
  fi
done

cache="$build/Benchmarks/work-sets"
boundary="zenbar-benchmark-boundary-5f0e8a2c"
portal_host="bench.dryx.zenbar.cloud"
managed_host="velkarn.zenbar.cloud"
user="zenbar"
password="cloud-password"
run="$(mktemp -d /tmp/zenbar-sync-benchmark.XXXXXX)"
started_pids=()
hosts_started=0

cleanup() {
  local pid
  for pid in "${started_pids[@]+"${started_pids[@]}"}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT

now() { date +%s.%N; }

# A test authority and a certificate for both cloud host names, made once.
certificates="$cache/certificates"
if [[ ! -f "$certificates/server.pem" ]]; then
  mkdir -p "$certificates"
  (
    cd "$certificates"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=Zenbar Benchmark CA' \
      -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$portal_host" -keyout server.key -out server.csr 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:%s,DNS:%s,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
      "$portal_host" "$managed_host" >extensions
    openssl x509 -req -days 3650 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -extfile extensions -out server.pem 2>/dev/null
  )
fi

# work_set COUNT BYTES [image]: prints the folder of that cached work set, of
# pseudo-random pixel data, or of images with "image".
work_set() {
  local pixels="${3:-random}" folder="$cache/$1x$2"
  [[ "$pixels" == random ]] || folder="$folder-$pixels"
  if [[ ! -f "$folder/manifest" ]]; then
    echo "generating the work set of $1 instances of $2 bytes, $pixels pixels (cached for later runs)..." >&2
    "$make_work_set" "$folder" "$1" "$2" "$boundary" "$pixels"
  fi
  echo "$folder"
}

manifest_value() { awk -v key="$2" '$1 == key { print $2 }' "$1/manifest"; }

# use_work_set "COUNT BYTES" [image]: sets count, bytes, folder and total (the
# bytes of its DICOM files) for that work set, generated if need be.
use_work_set() {
  read -r count bytes <<<"$1"
  folder="$(work_set "$count" "$bytes" "${2:-random}")"
  total=$(manifest_value "$folder" bytes)
}

# start_host NAME CONFIGURATION_JSON [WRAPPER...]: starts velkarn-host in
# $run/NAME (under WRAPPER when given) and sets host_pid and host_port.
start_host() {
  hosts_started=$((hosts_started + 1))
  local folder="$run/$hosts_started-$1"
  mkdir -p "$folder"
  : >"$folder/log"
  jq --arg storage "$folder/storage" '. + {HttpPort: 0, StorageDirectory: $storage}' <<<"$2" >"$folder/configuration.json"
  local name="$1"
  shift 2
  # --verbose: the start line and the port are info lines.
  "$@" "$host_binary" --verbose "$folder/configuration.json" 2>"$folder/log" &
  host_pid=$!
  started_pids+=("$host_pid")
  wait_for_start "$name" "$folder" 0.1 900
}

# wait_for_start NAME FOLDER INTERVAL ATTEMPTS: waits until the host host_pid
# has logged "Velkarn has started" in FOLDER/log, looking every INTERVAL
# seconds, and sets host_port and started_at (when the line was seen); exits
# with the log when the host ends or the attempts run out.
wait_for_start() {
  local attempt
  for attempt in $(seq 1 "$4"); do
    if grep -q "Velkarn has started" "$2/log"; then
      started_at=$(now)
      host_port="$(sed -n 's/.*server listening on [0-9.]*:\([0-9]*\).*/\1/p' "$2/log" | head -n 1)"
      return 0
    fi
    if ! kill -0 "$host_pid" 2>/dev/null; then
      break
    fi
    sleep "$3"
  done
  echo "host $1 did not start:" >&2
  cat "$2/log" >&2
  exit 1
}

stop_host() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${started_pids[@]}"; do
    [[ "$pid" == "$1" ]] || kept+=("$pid")
  done
  started_pids=("${kept[@]+"${kept[@]}"}")
}

# Host B: HTTPS with the cloud certificate, DICOMweb under /api/dicom-web/,
# and Basic authentication when asked (the managed server needs an account).
# Without authentication it serves only the names it is told, so the cloud
# names are listed.
start_remote() {
  local configuration
  configuration="$(jq -n --arg cert "$certificates/server.pem" --arg key "$certificates/server.key" \
    --arg portal "$portal_host" --arg managed "$managed_host" \
    '{Name: "B", SslEnabled: true, SslCertificate: $cert, SslPrivateKey: $key,
      DicomWeb: {Enable: true, Root: "/api/dicom-web/"}, HttpAllowedHosts: [$portal, $managed]}')"
  if [[ "$1" == authenticated ]]; then
    configuration="$(jq --arg user "$user" --arg password "$password" \
      '. + {AuthenticationEnabled: true, RegisteredUsers: {($user): $password}}' <<<"$configuration")"
  fi
  start_host "B-$2" "$configuration" ${ZENBAR_REMOTE_WRAPPER:-}
  remote_pid=$host_pid
  remote_port=$host_port
}

# Host A: the plug-in, the test authority, the cloud names mapped to B (or to
# the port given, a proxy in front of B), and its own DICOMweb receiver
# through which curl feeds it.
start_local() {
  local target_port="${2:-$remote_port}"
  start_host "A-$1" "$(jq -n --arg plugin "$plugin" --arg ca "$certificates/ca.pem" \
    --arg portal "$portal_host:443" --arg managed "$managed_host:443" --arg target "127.0.0.1:$target_port" \
    '{Name: "A", Plugins: [$plugin], HttpsCACertificates: $ca,
      HttpConnectTo: {($portal): $target, ($managed): $target},
      DicomWeb: {Enable: true, Root: "/dicom-web/"}}')" ${ZENBAR_LOCAL_WRAPPER:-}
  local_pid=$host_pid
  local_port=$host_port
}

# start_proxy TARGET_PORT: starts latency-proxy.py in front of that port,
# delaying every byte by $wan_delay_ms each way, and sets proxy_port.
start_proxy() {
  local log="$run/proxy-$RANDOM.log"
  python3 "$root/Benchmarks/latency-proxy.py" "$1" --delay-ms "$wan_delay_ms" >"$log" 2>&1 &
  local pid=$!
  started_pids+=("$pid")
  local attempt
  for attempt in $(seq 1 100); do
    proxy_port="$(awk '/^listening on / { print $3 }' "$log")"
    [[ -z "$proxy_port" ]] || return 0
    sleep 0.05
  done
  echo "the latency proxy did not start:" >&2
  cat "$log" >&2
  exit 1
}

# post_bodies FOLDER URL [CURL OPTIONS...]: posts every body of the work set
# in turn, with one curl process that keeps its connection.
post_bodies() {
  local folder="$1" url="$2"
  shift 2
  local config="$run/curl-$RANDOM.conf" body option separator=""
  : >"$config"
  for body in "$folder"/body-*.bin; do
    {
      [[ -z "$separator" ]] || echo "$separator"
      separator="next"
      echo "url = \"$url\""
      echo "header = \"Content-Type: multipart/related; type=\\\"application/dicom\\\"; boundary=$boundary\""
      echo "header = \"Accept: application/dicom+json\""
      echo "header = \"Expect:\""
      echo "data-binary = \"@$body\""
      echo "output = \"/dev/null\""
      echo "silent"
      echo "show-error"
      echo "fail"
      for option in "$@"; do
        echo "$option"
      done
    } >>"$config"
  done
  curl --config "$config"
}

# User and system CPU seconds, and minor page faults, of a process so far.
process_usage() {
  awk -v ticks="$(getconf CLK_TCK)" '{ printf "%.2f %.2f %d", $14 / ticks, $15 / ticks, $10 }' "/proc/$1/stat"
}

# User plus system CPU seconds that a process used so far.
cpu_seconds() {
  awk -v ticks="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / ticks }' "/proc/$1/stat"
}

count_instances() {
  curl -sS "$@" | jq 'length'
}

# wait_until_counted API COUNT: polls the plug-in's status every 20 ms until
# it counts COUNT instances, sent or failed; sets success and errors. One curl
# per poll and no other process, so that the end is seen within a few
# milliseconds (curl's baseline is timed to its exit).
success=0
errors=0
wait_until_counted() {
  local status pattern_success='"InstancesSuccess"[[:space:]]*:[[:space:]]*([0-9]+)'
  local pattern_errors='"InstancesError"[[:space:]]*:[[:space:]]*([0-9]+)'
  success=0
  errors=0
  while :; do
    status="$(curl -sS "$1/status")"
    [[ "$status" =~ $pattern_success ]] && success=${BASH_REMATCH[1]}
    [[ "$status" =~ $pattern_errors ]] && errors=${BASH_REMATCH[1]}
    if ((success + errors >= $2)); then
      break
    fi
    sleep 0.02
  done
}

# Results of the last measurement.
elapsed=0
feed_seconds=0
peak_kib=0

# measure_baseline FOLDER COUNT [wan]: curl posts the bodies to B, through
# the latency proxy with "wan".
measure_baseline() {
  local folder="$1" count="$2" port
  start_remote open baseline
  port=$remote_port
  if [[ "${3:-}" == wan ]]; then
    start_proxy "$remote_port"
    port=$proxy_port
  fi
  local start
  start=$(now)
  post_bodies "$folder" "https://$portal_host:$port/api/dicom-web/studies" \
    "cacert = \"$certificates/ca.pem\"" "resolve = \"$portal_host:$port:127.0.0.1\""
  finish_baseline baseline "$start" "$count"
}

# finish_baseline LABEL START COUNT [CURL_ARGUMENT...]: the time since START,
# B's CPU, then B stopped; exits when B (asked with the curl arguments) does
# not hold COUNT instances.
finish_baseline() {
  local label="$1" start="$2" count="$3" end stored
  shift 3
  end=$(now)
  elapsed=$(bc -l <<<"$end - $start")
  feed_seconds=$elapsed
  stored=$(count_instances --cacert "$certificates/ca.pem" "$@" "https://127.0.0.1:$remote_port/instances")
  local_cpu="-"
  remote_cpu=$(cpu_seconds "$remote_pid")
  stop_host "$remote_pid"
  if [[ "$stored" != "$count" ]]; then
    echo "$label: B holds $stored instances instead of $count" >&2
    exit 1
  fi
}

# start_destination KIND LABEL: starts host B for KIND, "dicomweb" (the
# "dryx" destination) or "peer" (the "velkarn-cloud" destination, with an
# account on B), and sets connect_request to the plug-in's connect request.
start_destination() {
  if [[ "$1" == dicomweb ]]; then
    start_remote open "$2"
    connect_request="$(jq -n --arg url "https://$portal_host/" '{id: "dryx", Url: $url, "api-key": "DryxKey benchmark"}')"
  else
    start_remote authenticated "$2"
    connect_request="$(jq -n --arg url "https://$managed_host/" --arg user "$user" --arg password "$password" \
      '{id: "velkarn-cloud", Url: $url, username: $user, password: $password}')"
  fi
}

# finish_plugin_run LABEL COUNT: A's peak memory and B's CPU, both hosts
# stopped; exits unless the plug-in counted COUNT instances sent and none
# failed (wait_until_counted).
finish_plugin_run() {
  peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$local_pid/status")
  remote_cpu=$(cpu_seconds "$remote_pid")
  stop_host "$local_pid"
  stop_host "$remote_pid"
  if ((errors > 0 || success != $2)); then
    echo "$1: $success instances sent, $errors failed, of $2" >&2
    exit 1
  fi
}

# measure_plugin KIND FOLDER COUNT: KIND is "dicomweb" or "peer".
measure_plugin() {
  local kind="$1" folder="$2" count="$3"
  start_destination "$kind" "$kind"
  start_local "$kind"
  local api="http://127.0.0.1:$local_port/plugins/zenbar-cloud/api"
  curl -sS --fail -o /dev/null -X POST --data-binary "$connect_request" "$api/connect"

  local start fed done_at
  start=$(now)
  post_bodies "$folder" "http://127.0.0.1:$local_port/dicom-web/studies"
  fed=$(now)
  wait_until_counted "$api" "$count"
  done_at=$(now)
  elapsed=$(bc -l <<<"$done_at - $start")
  feed_seconds=$(bc -l <<<"$fed - $start")
  local_cpu=$(cpu_seconds "$local_pid")
  finish_plugin_run "$kind" "$count"
}

# measure_gzip_baseline FOLDER COUNT: through the latency proxy, one curl
# posts each instance's gzip body (zlib level 6, made once and cached) to B's
# /instances, one after the other on one kept-alive connection, as the
# managed server's account.
measure_gzip_baseline() {
  local folder="$1" count="$2" files="$1/gzip" config="$run/curl-gzip.conf" file separator=""
  python3 "$root/Benchmarks/work-set-gzip.py" "$folder" "$boundary" --write "$files" >/dev/null
  start_remote authenticated gzip-baseline
  start_proxy "$remote_port"
  : >"$config"
  for file in "$files"/*.dcm.gz; do
    {
      [[ -z "$separator" ]] || echo "$separator"
      separator="next"
      echo "header = \"Content-Encoding: gzip\""
      curl_upload_options "$proxy_port" "$file"
    } >>"$config"
  done
  local start
  start=$(now)
  curl --config "$config"
  finish_baseline "gzip baseline" "$start" "$count" -u "$user:$password"
}

# curl_upload_options PORT FILE: the curl configuration lines that post FILE
# to /instances of the managed server's name at PORT on loopback, as the
# managed server's account.
curl_upload_options() {
  echo "url = \"https://$managed_host:$1/instances\""
  echo "header = \"Content-Type: application/dicom\""
  echo "header = \"Expect:\""
  echo "user = \"$user:$password\""
  echo "data-binary = \"@$2\""
  echo "output = \"/dev/null\""
  echo "cacert = \"$certificates/ca.pem\""
  echo "resolve = \"$managed_host:$1:127.0.0.1\""
  echo "silent"
  echo "show-error"
  echo "fail"
}

# measure_store_baseline FOLDER COUNT: 4 curl processes post the work set's
# DICOM files (every fourth file each) to B's /instances at once, as the
# managed server's account, each one after the other on one kept-alive
# connection: the pace at which B stores these instances.
measure_store_baseline() {
  local folder="$1" count="$2" files="$1/dicom" client file index
  python3 "$root/Benchmarks/work-set-gzip.py" "$folder" "$boundary" --write-raw "$files"
  start_remote authenticated store-4
  for client in 0 1 2 3; do
    : >"$run/curl-store-$client.conf"
  done
  index=0
  for file in "$files"/*.dcm; do
    client=$((index % 4))
    index=$((index + 1))
    {
      [[ ! -s "$run/curl-store-$client.conf" ]] || echo "next"
      curl_upload_options "$remote_port" "$file"
    } >>"$run/curl-store-$client.conf"
  done
  local start pids=() pid failed=0
  start=$(now)
  for client in 0 1 2 3; do
    curl --config "$run/curl-store-$client.conf" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  if ((failed)); then
    echo "store-4: a curl client failed" >&2
    exit 1
  fi
  finish_baseline "store-4" "$start" "$count" -u "$user:$password"
}

# measure_replay KIND FOLDER COUNT [wan]: KIND is "dicomweb" or "peer". The
# work set is stored in A with AutomatedRouting off (its notifications are
# dropped), then a replay sends it; timed from the replay request until every
# instance is counted. A's CPU seconds are those of the replay alone. With
# deidentify=1, de-identification is on (possibly burned-in pixels sent) and
# every instance must have been sent de-identified.
deidentify=0
measure_replay() {
  local kind="$1" folder="$2" count="$3" target
  start_destination "$kind" "replay-$kind"
  target=$remote_port
  if [[ "${4:-}" == wan ]]; then
    start_proxy "$remote_port"
    target=$proxy_port
  fi
  start_local "replay-$kind" "$target"
  local api="http://127.0.0.1:$local_port/plugins/zenbar-cloud/api"
  curl -sS --fail -o /dev/null -X POST --data-binary "$connect_request" "$api/connect"
  curl -sS --fail -o /dev/null -X POST --data-binary '{"AutomatedRouting": false}' "$api/options"
  if ((deidentify)); then
    curl -sS --fail -o /dev/null -X POST --data-binary '{"Enabled": true, "SendPossiblyBurnedIn": true}' \
      "$api/deidentification"
  fi
  post_bodies "$folder" "http://127.0.0.1:$local_port/dicom-web/studies"
  local status pending
  while :; do
    pending=$(curl -sS "$api/status" | jq '.InstancesPending')
    ((pending > 0)) || break
    sleep 0.05
  done

  if [[ -n "${ZENBAR_BEFORE_REPLAY:-}" ]]; then
    ${ZENBAR_BEFORE_REPLAY} "$local_pid" >/dev/null
  fi

  local start done_at cpu_before usage_before
  cpu_before=$(cpu_seconds "$local_pid")
  usage_before=$(process_usage "$local_pid")
  start=$(now)
  curl -sS --fail -o /dev/null -X POST "$api/replay"
  wait_until_counted "$api" "$count"
  done_at=$(now)
  elapsed=$(bc -l <<<"$done_at - $start")
  feed_seconds="-"
  if ((deidentify)); then
    local deidentified
    deidentified=$(curl -sS "$api/status" | jq '.InstancesDeidentified')
    if [[ "$deidentified" != "$count" ]]; then
      echo "replay $kind: $deidentified instances de-identified of $count" >&2
      exit 1
    fi
  fi
  local_cpu=$(bc -l <<<"$(cpu_seconds "$local_pid") - $cpu_before" | awk '{ printf "%.2f", $1 }')
  local_usage=$(awk -v before="$usage_before" -v after="$(process_usage "$local_pid")" 'BEGIN {
      split(before, b, " "); split(after, a, " ")
      printf "A during the replay: user %.2f s, system %.2f s, %d minor page faults", a[1] - b[1], a[2] - b[2], a[3] - b[3]
    }')
  finish_plugin_run "replay $kind" "$count"
}

# report NAME BYTES COUNT BASELINE_SECONDS [RATIO_KEY]: one line of figures
# (no ratio with "-" as the baseline); with RATIO_KEY, the ratio is also kept
# for the medians of --repeat.
report() {
  awk -v name="$1" -v bytes="$2" -v count="$3" -v seconds="$elapsed" -v feed="$feed_seconds" \
    -v baseline="$4" -v peak="$peak_kib" -v cpu_a="$local_cpu" -v cpu_b="$remote_cpu" 'BEGIN {
      ratio = (name ~ /baseline/ || baseline == "-") ? "" : sprintf("%.2f", baseline / seconds)
      memory = (name ~ /baseline/) ? "" : sprintf("%.0f", peak / 1024)
      stores = (feed == "-") ? "" : sprintf("stores done after %.2f s; ", feed)
      printf "  %-12s %8.2f s %9.1f MB/s %9.0f inst/s %7s x   %sCPU s A %s B %s; A peak RSS %s MiB\n",
        name, seconds, bytes / seconds / 1e6, count / seconds, ratio, stores, cpu_a, cpu_b, memory
    }'
  if [[ -n "${5:-}" ]]; then
    keep_ratio "$5" "$(bc -l <<<"$4 / $elapsed")"
  fi
}

# keep_ratio KEY RATIO: kept for the medians printed at the end.
keep_ratio() {
  printf '%s\t%s\n' "$1" "$2" >>"$run/ratios"
}

# report_zlib FOLDER BYTES PEER_SECONDS RATIO_KEY: zlib's gzip -6 of the work
# set's files on one thread, next to the plug-in's replay to the managed server.
report_zlib() {
  local zlib_seconds
  zlib_seconds=$(python3 "$root/Benchmarks/work-set-gzip.py" "$1" "$boundary" | awk '/^zlib_seconds/ { print $2 }')
  awk -v name="zlib -6" -v bytes="$2" -v seconds="$zlib_seconds" -v peer="$3" 'BEGIN {
      printf "  %-12s %8.2f s %9.1f MB/s   (one thread, CPU time); replay-peer is %.2f x its speed\n",
        name, seconds, bytes / seconds / 1e6, seconds / peer
    }'
  keep_ratio "$4" "$(bc -l <<<"$zlib_seconds / $3")"
}

if ((quick)); then
  sets=("200 524288" "2000 16384")
  memory_sets=("200 524288" "800 524288")
  replay_set="120 524288"
  wan_dicomweb_set="40 524288"
  wan_peer_set="100 16384"
  small_set="600 2048"
  startup_changes=20000
else
  sets=("2000 524288" "20000 16384")
  memory_sets=("2000 524288" "8000 524288")
  replay_set="600 524288"
  wan_dicomweb_set="120 524288"
  wan_peer_set="300 16384"
  small_set="3000 2048"
  startup_changes=100000
fi

echo "Zenbar synchronisation benchmark: $(nproc) cores, loopback; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "MB = 10^6 bytes of DICOM files; ratio = baseline time / time (1.00: as fast as curl to B)"
declare -A peak_by_set
live_sets=("${sets[@]}")
wants dicomweb || wants peer || live_sets=()
for set in "${live_sets[@]+"${live_sets[@]}"}"; do
  use_work_set "$set"
  echo "work set: $count instances of $bytes bytes ($total bytes in $(manifest_value "$folder" bodies) bodies)"
  measure_baseline "$folder" "$count"
  baseline_seconds=$elapsed
  report baseline "$total" "$count" "$baseline_seconds"
  if wants dicomweb; then
    measure_plugin dicomweb "$folder" "$count"
    peak_by_set["$count $bytes"]=$peak_kib
    report dicomweb "$total" "$count" "$baseline_seconds"
  fi
  if wants peer; then
    measure_plugin peer "$folder" "$count"
    report peer "$total" "$count" "$baseline_seconds"
  fi
done

# The replay part: curl, then the plug-in's replays of the same set, then the
# managed server on a set of images.
run_replay_part() {
  local count bytes folder total
  use_work_set "$replay_set"
  echo "replay, LAN: $count instances of $bytes bytes stored in A first ($total bytes); times from the replay request"
  measure_baseline "$folder" "$count"
  baseline_seconds=$elapsed
  report baseline "$total" "$count" "$baseline_seconds"
  measure_replay dicomweb "$folder" "$count"
  report replay-dw "$total" "$count" "$baseline_seconds" "LAN replay, DICOMweb / curl"
  echo "               $local_usage"
  measure_replay peer "$folder" "$count"
  report replay-peer "$total" "$count" "$baseline_seconds" "LAN replay, managed server / curl"
  echo "               $local_usage"
  report_zlib "$folder" "$total" "$elapsed" "LAN replay, managed server / zlib -6"

  use_work_set "$replay_set" image
  echo "replay, LAN: $count images of $bytes bytes (smooth structure and noise); managed server"
  measure_replay peer "$folder" "$count"
  report replay-peer "$total" "$count" -
  echo "               $local_usage"
  report_zlib "$folder" "$total" "$elapsed" "LAN replay of images, managed server / zlib -6"
}

# The de-identification part: the same LAN replay to DICOMweb, off then on.
run_deid_part() {
  local count bytes folder total off_seconds
  use_work_set "$replay_set"
  echo "de-identification, LAN replay to DICOMweb: $count instances of $bytes bytes ($total bytes); ratio = on / off"
  deidentify=0
  measure_replay dicomweb "$folder" "$count"
  off_seconds=$elapsed
  report deid-off "$total" "$count" -
  echo "               $local_usage"
  deidentify=1
  measure_replay dicomweb "$folder" "$count"
  deidentify=0
  report deid-on "$total" "$count" "$off_seconds" "LAN replay, DICOMweb, de-identification on / off"
  echo "               $local_usage"
}

# The small-instance part: B storing the files from 4 clients, then the
# plug-in's replay of them to the managed server.
run_small_part() {
  local count bytes folder total
  use_work_set "$small_set"
  echo "small instances, LAN: $count instances of $bytes bytes ($total bytes) stored in A first; managed server"
  echo "  (baseline-4: B stores the same files posted by 4 curl clients at once, each keeping its connection)"
  measure_store_baseline "$folder" "$count"
  baseline_seconds=$elapsed
  report baseline-4 "$total" "$count" "$baseline_seconds"
  measure_replay peer "$folder" "$count"
  report replay-peer "$total" "$count" "$baseline_seconds" "small instances, managed server / B from 4 clients"
  echo "               $local_usage"
}

# startup_index_changes FOLDER: the number of changes in the log of the
# stopped host whose storage is FOLDER.
startup_index_changes() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM Changes").fetchone()[0])' \
    "$1/index.db"
}

# prepare_startup_index FOLDER: a host with the plug-in and "AutomatedRecovery"
# on starts on FOLDER once and stops; then 100,000 changes (new instances) are
# written into its index.
prepare_startup_index() {
  local folder="$1" pid attempt
  mkdir -p "$folder"
  jq -n --arg plugin "$plugin" --arg storage "$folder/storage" \
    '{Name: "A", Plugins: [$plugin], HttpPort: 0, StorageDirectory: $storage}' >"$folder/configuration.json"
  start_host_on "$folder" "$plugin"
  curl -sS --fail -o /dev/null -X POST --data-binary '{"AutomatedRecovery": true}' \
    "http://127.0.0.1:$host_port/plugins/zenbar-cloud/api/options"
  stop_host "$host_pid"
  python3 - "$folder/storage/index.db" "$startup_changes" <<'PYTHON'
import sqlite3, sys, uuid
database = sqlite3.connect(sys.argv[1])
rows = ((3, 3, uuid.uuid4().hex[:40], "20261213T120000") for _ in range(int(sys.argv[2])))
database.executemany("INSERT INTO Changes(changeType, resourceType, resourceId, date) VALUES(?, ?, ?, ?)", rows)
database.commit()
PYTHON
}

# start_host_on FOLDER PLUGIN: starts velkarn-host on the configuration of
# FOLDER with that plug-in, and sets host_pid, host_port, launched_at and
# started_at (when its "Velkarn has started" line was seen, polled every 5 ms).
start_host_on() {
  local folder="$1"
  jq --arg plugin "$2" '.Plugins = [$plugin]' "$folder/configuration.json" >"$folder/configuration-now.json"
  : >"$folder/log"
  launched_at=$(now)
  "$host_binary" --verbose "$folder/configuration-now.json" 2>"$folder/log" &
  host_pid=$!
  started_pids+=("$host_pid")
  wait_for_start A "$folder" 0.005 12000
}

# measure_startup FOLDER PLUGIN: the checkpoint forgotten, starts the host
# on FOLDER with PLUGIN and sets elapsed to the delay from "Velkarn has
# started" to the first answer of the plug-in's status, to_started and
# to_answer to the delays from the launch to that line and to that answer,
# and checkpoint to what it saved. (The host logs "Velkarn has started" once
# the plug-in has handled the start notification, so what the plug-in does
# then delays the line itself.)
measure_startup() {
  local folder="$1" answered
  python3 -c 'import sqlite3, sys; d = sqlite3.connect(sys.argv[1]); d.execute("DELETE FROM GlobalProperties WHERE property = 5468"); d.commit()' \
    "$folder/storage/index.db"
  start_host_on "$folder" "$2"
  curl -sS --fail --max-time 60 -o /dev/null "http://127.0.0.1:$host_port/plugins/zenbar-cloud/api/status"
  answered=$(now)
  elapsed=$(bc -l <<<"$answered - $started_at")
  to_started=$(bc -l <<<"$started_at - $launched_at")
  to_answer=$(bc -l <<<"$answered - $launched_at")
  stop_host "$host_pid"
  checkpoint="$(python3 -c 'import sqlite3, sys; r = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM GlobalProperties WHERE property = 5468").fetchone(); print(r[0] if r else "none")' \
    "$folder/storage/index.db" | tr -d ' \n')"
}

# The start-up part: a host whose log holds 100,000 changes starts with the
# build's plug-in (and, with --startup-compare, the other one, in turn).
run_startup_part() {
  local folder="$run/startup" last plugins=("$plugin") candidate
  [[ -z "$startup_compare" ]] || plugins+=("$startup_compare")
  if [[ ! -d "$folder" ]]; then
    prepare_startup_index "$folder"
  fi
  last=$(startup_index_changes "$folder/storage")
  echo "start-up: a change log of $last changes, AutomatedRecovery on, no stored checkpoint"
  for candidate in "${plugins[@]}"; do
    measure_startup "$folder" "$candidate"
    local label="startup" key="start-up, long log"
    if [[ "$candidate" != "$plugin" ]]; then
      label="startup-cmp"
      key="start-up, long log, the other plug-in"
    fi
    awk -v name="$label" -v seconds="$elapsed" -v started="$to_started" -v answer="$to_answer" \
      -v point="$checkpoint" -v file="$candidate" 'BEGIN {
        printf "  %-12s %8.3f s from \"Velkarn has started\" to the first status answer (from the launch: %.3f s to the line, %.3f s to the answer); checkpoint saved: %s (%s)\n",
          name, seconds, started, answer, point, file
      }'
    keep_ratio "$key: ms from the line to the status" "$(bc -l <<<"$elapsed * 1000")"
    keep_ratio "$key: ms from the launch to the status" "$(bc -l <<<"$to_answer * 1000")"
  done
}

# The WAN part: the replays through the latency proxy, each next to its curl.
run_wan_part() {
  local count bytes folder total
  echo "WAN: through latency-proxy.py, $wan_delay_ms ms each way; times from the replay request"
  use_work_set "$wan_dicomweb_set"
  echo "work set: $count instances of $bytes bytes ($total bytes in $(manifest_value "$folder" bodies) bodies)"
  measure_baseline "$folder" "$count" wan
  baseline_seconds=$elapsed
  report baseline "$total" "$count" "$baseline_seconds"
  measure_replay dicomweb "$folder" "$count" wan
  report replay-dw "$total" "$count" "$baseline_seconds" "WAN, DICOMweb / curl on one connection"

  use_work_set "$wan_peer_set"
  echo "work set: $count instances of $bytes bytes ($total bytes); baseline: one gzip body per instance, one after the other"
  measure_gzip_baseline "$folder" "$count"
  baseline_seconds=$elapsed
  report gzip-baseline "$total" "$count" "$baseline_seconds"
  measure_replay peer "$folder" "$count" wan
  report replay-peer "$total" "$count" "$baseline_seconds" "WAN, managed server / sequential keep-alive curl"
}

for ((round = 1; round <= repeat; round++)); do
  ((repeat == 1)) || echo "round $round of $repeat"
  if wants replay; then
    run_replay_part
  fi
  if wants deid; then
    run_deid_part
  fi
  if wants wan; then
    run_wan_part
  fi
  if wants small; then
    run_small_part
  fi
  if wants startup; then
    run_startup_part
  fi
done

if ((repeat > 1)) && [[ -s "$run/ratios" ]]; then
  echo "ratios over $repeat rounds (median, then each round's):"
  awk -F '\t' '
    !($1 in seen) { seen[$1] = 1; order[++keys] = $1 }
    { values[$1] = values[$1] " " $2 }
    END {
      for (k = 1; k <= keys; k++) {
        n = split(values[order[k]], v, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
        median = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        line = ""
        split(values[order[k]], w, " ")
        for (i = 1; i <= n; i++) line = line sprintf(" %.2f", w[i])
        printf "  %-50s %.2f  (%s)\n", order[k], median, substr(line, 2)
      }
    }' "$run/ratios"
fi

if ((memory)); then
  echo "peak resident memory of host A (VmHWM), DICOMweb destination:"
  for set in "${memory_sets[@]}"; do
    use_work_set "$set"
    if [[ -z "${peak_by_set["$count $bytes"]+set}" ]]; then
      measure_plugin dicomweb "$folder" "$count"
      peak_by_set["$count $bytes"]=$peak_kib
    fi
    awk -v total="$total" -v peak="${peak_by_set["$count $bytes"]}" \
      'BEGIN { printf "  %6.2f GB work set: %7.1f MiB\n", total / 1e9, peak / 1024 }'
  done
  first="${memory_sets[0]}"
  last="${memory_sets[1]}"
  awk -v a="${peak_by_set[$first]}" -v b="${peak_by_set[$last]}" \
    'BEGIN { printf "  growth from the smaller to the larger run: %.1f MiB\n", (b - a) / 1024 }'
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
