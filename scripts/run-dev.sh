#!/usr/bin/env bash
# Starts the program beside the development daemon (kalmird-sim) and the mock service.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
echo "run-dev: nothing to run yet in $build_dir" >&2
