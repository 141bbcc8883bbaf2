#!/usr/bin/env bash
# Writes COUNT small DICOM instances (8-bit 16x16 secondary captures of one new
# study and series) into FOLDER, with DCMTK's dump2dcm and dcmodify. Every call
# makes fresh UIDs, so the instances are new to any server.
#
#   generate-instances.sh FOLDER COUNT [PATIENT_NAME]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 FOLDER COUNT [PATIENT_NAME]" >&2
  exit 2
fi
folder="$1"
count="$2"
patient="${3:-Demo^Patient}"
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
  echo "COUNT must be a positive integer, not \"$count\"" >&2
  exit 2
fi
for tool in dump2dcm dcmodify; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian package dcmtk)" >&2; exit 1; }
done

mkdir -p "$folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A diagonal gradient, one byte per pixel.
pixels=()
for ((y = 0; y < 16; y++)); do
  for ((x = 0; x < 16; x++)); do
    pixels+=("$(printf '%02x' $(((x + y) * 8)))")
  done
done
pixelData="$(IFS='\'; echo "${pixels[*]}")"

cat >"$work/instance.dump" <<DUMP
(0002,0002) UI =SecondaryCaptureImageStorage
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0020) DA [$(date +%Y%m%d)]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0010,0010) PN [$patient]
(0010,0020) LO [DEMO-$(date +%s)]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB $pixelData
DUMP

# The first instance gets a new study, series and instance UID; the others
# share its study and series and get an instance UID and number of their own.
first="$folder/instance-1.dcm"
dump2dcm --quiet --generate-new-uids "$work/instance.dump" "$first"
for ((i = 2; i <= count; i++)); do
  cp "$first" "$folder/instance-$i.dcm"
  dcmodify --quiet --no-backup --gen-inst-uid --modify "(0020,0013)=$i" "$folder/instance-$i.dcm"
done
