#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# This is the one list of dependencies. Idempotent: only packages that are not
# installed yet are fetched. Runs as root, or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  # the Debian package: CPack's DEB generator with dpkg-shlibdeps
  dpkg-dev file
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop stand-in: Qt 6 widgets, X11 hot key through xcb, icon theme
  qt6-base-dev libqt6svg6 libxcb1-dev libxcb-keysyms1-dev
  adwaita-icon-theme hicolor-icon-theme fonts-dejavu-core
  # network media and sound stand-ins
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsdl2-dev libpulse-dev
  # loudness analysis
  libreplaygain-dev
  # peers and tools the tests start: stream server, encoders, desktop under Xvfb
  icecast2 ffmpeg espeak-ng sox python3
  # MMS over HTTP from VLC, https in front of icecast2, desktop entry checks
  vlc-bin vlc-plugin-base stunnel4 desktop-file-utils
  xvfb xauth x11-utils x11-xserver-utils trayer xdotool imagemagick dbus-x11
  # a StatusNotifierItem tray of the tests' own (watcher, host, notifications), and a
  # real one: waybar's tray on a headless sway, photographed with grim
  python3-dbus python3-gi sway waybar grim
  # Qt on a Wayland session (the radio under sway, the hot key through the portal)
  qt6-wayland
  # a sound server of the tests' own, recorded from its monitor
  pulseaudio pulseaudio-utils
  # whole-program benchmarks
  mpv time procps
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (a second shell, unattended upgrades) holds the lock for a while.
apt_opts=(-o DPkg::Lock::Timeout=600 -y --no-install-recommends)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -qq "${missing[@]}"
