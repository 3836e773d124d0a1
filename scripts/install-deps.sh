#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: packages that are
# already present are skipped, so a second run does nothing.
#   scripts/install-deps.sh            build + test dependencies
#   scripts/install-deps.sh bench      also the benchmark peers (ffmpeg)
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # framework (Debian's JUCE 7.0.5) and what its Linux modules compile against
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  # LV2 headers for the LV2 client, lilv for the host-side tests
  lv2-dev liblilv-dev lilv-utils
  # lv2_validate (from lv2-dev) runs sord_validate from sordi
  sordi
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  xvfb xauth x11-utils binutils locales
  # the interface: the fonts its reference images are drawn with, screenshots and input
  fonts-dejavu-core imagemagick xdotool
  # headless browser for the manual page test
  chromium
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
)
for group in "$@"; do
  case "$group" in
    bench) packages+=(ffmpeg valgrind) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
