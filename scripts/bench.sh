#!/usr/bin/env bash
# Installs what Kelvora needs, builds it and runs every benchmark in bench/:
# the benchmarks of the parts (frame link and serial path, data, day chart,
# history, noise map, network second, command-line export), then the whole
# program against the simulated network at midday and across midnight.
# Run it on a quiet machine: other work on the same cores changes the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
for b in bench_framelink bench_data bench_daychart bench_history bench_map bench_network bench_export; do
    echo "== $b"
    "build/bench/$b"
done
echo "== app_bench"
python3 bench/app_bench.py --scene both
