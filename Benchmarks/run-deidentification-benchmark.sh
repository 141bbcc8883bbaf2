#!/usr/bin/env bash
# De-identification benchmark, side by side in one run: zenbar-deidentify (the
# Deidentification library, Basic Profile with keyed pseudonyms) against
# Debian's gdcmanon (libgdcm-tools) in its Basic Profile mode (-e, with a
# throw-away certificate for the attributes it encrypts), both on one thread,
# one process per work set (folder in, folder out), on the same files:
#
#   large   200 CT instances of 512 KiB (the work set's instance size)
#   small   2,000 CT instances of 16 KiB (header work dominates)
#
# Each figure is the median wall time of --rounds runs (3 by default; the two
# tools alternate within a round), as instances per second, with the ratio
# zenbar / gdcmanon (the target is at least 1.0).
#
#   Benchmarks/run-deidentification-benchmark.sh [--build-dir DIR] [--rounds N]
#
# Needs the build tree's zenbar-deidentify and ZenbarMakeDicomFiles, and
# gdcmanon and openssl (scripts/install-dependencies.sh). Work sets are made
# once under DIR/Benchmarks/deidentification-work-sets.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build-bench"
rounds=3
while (($# > 0)); do
  case "$1" in
    --build-dir) build_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--rounds N]" >&2; exit 2 ;;
  esac
done

tool="$build_dir/Deidentification/zenbar-deidentify"
maker="$build_dir/Benchmarks/ZenbarMakeDicomFiles"
for binary in "$tool" "$maker"; do
  [[ -x "$binary" ]] || { echo "missing $binary: build zenbar-deidentify and ZenbarMakeDicomFiles" >&2; exit 1; }
done
command -v gdcmanon >/dev/null || { echo "gdcmanon not found (Debian package libgdcm-tools)" >&2; exit 1; }

sets_dir="$build_dir/Benchmarks/deidentification-work-sets"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key.pem" -out "$scratch/certificate.pem" \
  -days 2 -subj /CN=deidentification-benchmark >/dev/null 2>&1
key_hex="$(openssl rand -hex 32)"

# make_set NAME COUNT BYTES: the folder of a work set, made on first use.
make_set() {
  local folder="$sets_dir/$1"
  if [[ ! -f "$folder/.complete" ]]; then
    rm -rf "$folder"
    "$maker" "$folder" "$2" "$3"
    touch "$folder/.complete"
  fi
  echo "$folder"
}

# seconds COMMAND...: prints the wall time of the command, and returns the
# command's status.
seconds() {
  local start end status=0
  start=$(date +%s.%N)
  "$@" >"$scratch/last.log" 2>&1 || status=$?
  end=$(date +%s.%N)
  echo "$end - $start" | bc
  return $status
}

median() {
  sort -n | awk '{ values[NR] = $1 } END { print values[int((NR + 1) / 2)] }'
}

run_zenbar() { rm -rf "$scratch/out"; "$tool" --key "$key_hex" "$1" "$scratch/out"; }
run_gdcmanon() { rm -rf "$scratch/out"; mkdir -p "$scratch/out"; gdcmanon -e --certificate "$scratch/certificate.pem" -i "$1" -o "$scratch/out"; }

printf '%-7s %9s | %12s %10s | %12s %10s | %6s\n' set instances "zenbar s" "inst/s" "gdcmanon s" "inst/s" ratio
for spec in "large 200 524288" "small 2000 16384"; do
  read -r name count bytes <<<"$spec"
  folder="$(make_set "$name-${count}x$((bytes / 1024))k" "$count" "$bytes")"
  : >"$scratch/zenbar.times"
  : >"$scratch/gdcmanon.times"
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then order="zenbar gdcmanon"; else order="gdcmanon zenbar"; fi
    for which in $order; do
      seconds "run_$which" "$folder" >>"$scratch/$which.times" || {
        echo "$which failed:" >&2; cat "$scratch/last.log" >&2; exit 1; }
      written=$(find "$scratch/out" -type f | wc -l)
      ((written == count)) || { echo "$which wrote $written of $count files" >&2; exit 1; }
    done
  done
  ours=$(median <"$scratch/zenbar.times")
  theirs=$(median <"$scratch/gdcmanon.times")
  printf '%-7s %9d | %12.3f %10.0f | %12.3f %10.0f | %6.2f\n' "$name" "$count" "$ours" \
    "$(echo "$count / $ours" | bc -l)" "$theirs" "$(echo "$count / $theirs" | bc -l)" \
    "$(echo "$theirs / $ours" | bc -l)"
done
