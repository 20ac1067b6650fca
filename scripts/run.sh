#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the radio.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

echo "run.sh: built into build/default/bin; no tray program plays yet."
