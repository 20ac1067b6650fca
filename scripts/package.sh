#!/usr/bin/env bash
# Makes the Debian package of the programs and says where it is:
#
#   scripts/package.sh        -> build/package/package/orvane_<version>_<arch>.deb
#
# It installs what is missing (scripts/install-deps.sh), then runs the package workflow
# of the presets, `cmake --workflow --preset package`: a build of the programs alone in
# build/package (no tests), and CPack's DEB generator over the install rules
# (cmake/Install.cmake), with the dependencies dpkg-shlibdeps finds. Install it with
#
#   sudo apt install ./build/package/package/orvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) echo "package.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake --workflow --preset package
ls -1 "$PWD"/build/package/package/*.deb
