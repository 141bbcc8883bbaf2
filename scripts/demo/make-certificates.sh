#!/usr/bin/env bash
# Makes a small certificate authority and a server certificate that it signs,
# with the openssl command, for a local HTTPS server that stands in for a
# remote one:
#
#   make-certificates.sh FOLDER HOST_NAME
#
# writes FOLDER/ca.pem (the authority, to give to "HttpsCACertificates"),
# FOLDER/ca.key, FOLDER/server.pem and FOLDER/server.key (for "SslCertificate"
# and "SslPrivateKey"). The server certificate names HOST_NAME and the address
# 127.0.0.1, and is valid for 30 days. Existing files are replaced.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 FOLDER HOST_NAME" >&2
  exit 2
fi
folder="$1"
host="$2"
command -v openssl >/dev/null || { echo "openssl is missing (Debian package openssl)" >&2; exit 1; }

mkdir -p "$folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
  -subj "/CN=Zenbar Cloud local test authority" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null

openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$host" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null

cat >"$work/server.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$host,IP:127.0.0.1
EXT
openssl x509 -req -sha256 -days 30 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

chmod 600 "$work/ca.key" "$work/server.key"
mv "$work/ca.pem" "$work/ca.key" "$work/server.pem" "$work/server.key" "$folder/"
