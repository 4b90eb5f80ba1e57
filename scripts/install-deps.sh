#!/usr/bin/env bash
# Installs what is needed from Debian's packages only.
#   scripts/install-deps.sh             building and running the program (run.sh)
#   scripts/install-deps.sh --package   and packaging it (package.sh): help2man writes the man pages from --help
#   scripts/install-deps.sh --tests     and testing it (test.sh): GoogleTest, the Modbus peers, Xvfb, file readers,
#                                       the package's checkers
# Quick when everything is present: apt is touched only for packages that are missing.
set -euo pipefail

PACKAGES=(
  build-essential clang lld cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqt6svg6 libgl-dev
  qt6-charts-dev libqt6opengl6-dev
  libmodbus-dev
  libxlsxwriter-dev
  libqt6sql6-sqlite libqt6sql6-psql
  qt6-translations-l10n
  fonts-dejavu-core
)
PACKAGE_PACKAGES=(
  help2man
)
# The package test builds the package, so the test list includes the package list.
TEST_PACKAGES=(
  "${PACKAGE_PACKAGES[@]}"
  libgtest-dev googletest
  libclang-rt-14-dev
  python3 python3-pymodbus python3-serial python3-serial-asyncio mbpoll socat
  xvfb xauth x11-apps x11-utils openbox imagemagick xdotool
  python3-openpyxl poppler-utils
  postgresql
  lintian appstream
)

tests=0
wanted=("${PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --package) wanted+=("${PACKAGE_PACKAGES[@]}") ;;
  --tests) tests=1; wanted+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--package|--tests]" >&2; exit 2 ;;
esac

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so tests can prove that value texts ignore the process locale.
if [ "$tests" = 1 ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
