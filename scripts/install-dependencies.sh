#!/usr/bin/env bash
# Installs what building, running and testing the project needs on Debian 12.
# Idempotent: packages already present are skipped, and the package index is
# refreshed only when something is missing.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake pkg-config git ca-certificates clang
  # the layout check of the sources (scripts/check-format.sh)
  clang-format
  # support library and plug-in
  libboost-thread-dev libboost-regex-dev libboost-date-time-dev libboost-filesystem-dev
  libjsoncpp-dev zlib1g-dev libdeflate-dev uuid-dev
  # the XML form of STOW-RS answers
  libxml2-dev
  # tests and benchmarks (the end-to-end benchmark's script also needs jq and bc)
  googletest libgtest-dev libgmock-dev libbenchmark-dev jq bc
  # the metrics' exposition parser of the end-to-end tests
  python3 python3-prometheus-client
  # stand-in host (Boost.Beast and Asio: libboost1.74-dev; cpp-httplib: the tests' small servers)
  libboost1.74-dev libcpp-httplib-dev libssl-dev libsqlite3-dev libdcmtk-dev dcmtk libcurl4-openssl-dev
  openssl curl gzip procps
  # the Debian packages' checks (fakeroot: dpkg into a scratch root when not root)
  lintian logrotate man-db groff-base fakeroot
  # de-identification: the independent check (pydicom and its test files, dciodvfy)
  # and the benchmark's comparison (gdcmanon)
  python3-pydicom dicom3tools libgdcm-tools
  # web application and browser tests
  nodejs npm imagemagick librsvg2-bin chromium
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# Node.js may come from elsewhere than Debian (a newer release already on the machine).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Packages from the npm registry, each folder pinned by its package-lock.json:
# the dashboard's web libraries (WebApplication), the explorer page's
# libraries (Host/Explorer) and the browser tests' driver (Tests/Browser,
# playwright-core: it drives the chromium installed above and never downloads
# a browser of its own).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for folder in WebApplication Host/Explorer Tests/Browser; do
  if [[ -f "$root/$folder/package-lock.json" ]]; then
    lock_stamp="$root/$folder/node_modules/.package-lock.json"
    if [[ ! -f "$lock_stamp" || "$root/$folder/package-lock.json" -nt "$lock_stamp" ]]; then
      (cd "$root/$folder" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    fi
  fi
done
