#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the sanitizer builds
# (AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer) first, the normal
# build with the whole suite last, so the run ends with CTest's summary of it.
#
#   scripts/test.sh                 everything, as CI runs it
#   ORVANE_PRESETS=default scripts/test.sh    only the normal build
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

presets=${ORVANE_PRESETS:-"asan tsan default"}
failed=()
for preset in $presets; do
  echo "=== $preset: configure, build, test"
  if ! cmake --preset "$preset" >/dev/null; then failed+=("$preset(configure)"); continue; fi
  if ! cmake --build --preset "$preset"; then failed+=("$preset(build)"); continue; fi
  ctest --preset "$preset" || failed+=("$preset")
done

if ((${#failed[@]})); then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi
