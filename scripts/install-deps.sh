#!/usr/bin/env bash
# Installs every Debian package Kelvora needs to build, run, test and benchmark.
# Idempotent and non-interactive: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-image-formats-plugins
  libqcustomplot-dev libqcustomplot2.1-qt6
  libcurl4-openssl-dev qtkeychain-qt6-dev
  libftdi1-dev libusb-1.0-0-dev zlib1g-dev libmicrohttpd-dev
  libbenchmark-dev
  libmosquitto-dev mosquitto mosquitto-clients
  clang libclang-rt-14-dev
  socat python3-aiosmtpd python3-openpyxl openssl ca-certificates xvfb xauth
  fonts-dejavu-core poppler-utils
  chromium
  file lintian desktop-file-utils appstream librsvg2-bin groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
