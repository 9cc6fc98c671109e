#!/usr/bin/env bash
# Installs what Kelvora needs, builds it and starts it. Arguments go to
# Kelvora, e.g. "--demo" to run against the built-in simulated network.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/kelvora "$@"
