#!/usr/bin/env bash
# Runs every test: the page's unit tests and its screenshots in a plain browser, then the
# native suites through CTest (GUI and Wine tests included, each starting what it needs).
# Fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
status=0

if [ -f package.json ]; then
  npm run --silent test || status=1
  npm run --silent test:e2e || status=1
fi

(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=1
exit $status
