#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run; with --test also
# what the test suite needs (a private X server, window managers, Wayland compositors
# with XWayland and a session bus for mutter, user-space sound servers, tools). The
# pipewire-alsa plugin is not installed (it conflicts with pulseaudio): the tests' build
# unpacks it into the build tree (tools/fetch-pipewire-alsa.sh).
# Installs only what is missing, so a second run is quick and needs no root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
  libx11-dev libxext-dev libxi-dev libxrender-dev libxcomposite-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-videoio-dev
  libasound2-dev libasound2-plugins libjpeg62-turbo-dev
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    libopencv-imgcodecs-dev libxtst-dev libxdamage-dev
    xvfb x11-utils openbox xcompmgr picom
    mutter weston xwayland dbus-daemon
    pulseaudio pulseaudio-utils alsa-utils sox espeak-ng
    pipewire pipewire-bin wireplumber
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
