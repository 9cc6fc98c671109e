#!/usr/bin/env bash
# Configures and builds Kelvora into ./build (Ninja, two jobs). Compiles go
# through ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
WERROR="${KELVORA_WERROR:-OFF}"
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_WERROR="$WERROR" "${LAUNCHER[@]}"
cmake --build build -j2
