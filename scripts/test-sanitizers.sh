#!/usr/bin/env bash
# Installs what Kelvora needs, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (no benchmarks) and runs it.
# Any finding of either sanitizer fails the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
WERROR="${KELVORA_WERROR:-OFF}"
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_SANITIZE=ON \
      -DKELVORA_BUILD_BENCH=OFF -DKELVORA_WERROR="$WERROR" "${LAUNCHER[@]}"
cmake --build build-asan -j2
cd build-asan
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --repeat until-pass:2 "$@"
