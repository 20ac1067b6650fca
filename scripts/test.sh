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
phases=()
started=$SECONDS

# Runs one phase and notes how long it took: "<preset> <phase> <seconds>s".
timed() {
  local name=$1
  shift
  local from=$SECONDS status=0
  "$@" || status=$?
  phases+=("$name $((SECONDS - from))s")
  echo "=== $name: $((SECONDS - from))s"
  return $status
}

for preset in $presets; do
  echo "=== $preset: configure, build, test"
  if ! cmake --preset "$preset" >/dev/null; then failed+=("$preset(configure)"); continue; fi
  if ! timed "$preset build" cmake --build --preset "$preset"; then
    failed+=("$preset(build)")
    continue
  fi
  timed "$preset test" ctest --preset "$preset" || failed+=("$preset")
done

echo "=== times: ${phases[*]}; total $((SECONDS - started))s"
if ((${#failed[@]})); then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi
