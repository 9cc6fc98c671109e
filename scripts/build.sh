#!/usr/bin/env bash
# Configures and builds Kelvora into ./build (Ninja, two jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
WERROR="${KELVORA_WERROR:-OFF}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_WERROR="$WERROR"
cmake --build build -j2
