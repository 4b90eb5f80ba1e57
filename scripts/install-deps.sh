#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages only.
# Quick when everything is present: apt is touched only for packages that are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-serialport-dev libqt6svg6 libgl-dev
  qt6-charts-dev libqt6opengl6-dev
  libmodbus-dev
  libxlsxwriter-dev
  libgtest-dev googletest
  python3 python3-pymodbus python3-serial python3-serial-asyncio mbpoll socat
  clang libclang-rt-14-dev
  xvfb xauth x11-apps imagemagick xdotool
  fonts-dejavu-core
  python3-openpyxl poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so tests can prove that value texts ignore the process locale.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
