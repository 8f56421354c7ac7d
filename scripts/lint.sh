#!/usr/bin/env bash
# `make lint`: the C++ through clang-tidy (.clang-tidy), the page through ESLint
# (eslint.config.js), and the formatting of both (clang-format --dry-run, prettier --check;
# KALMIR_LINT_FORMAT=0 skips it). Fails when any of them reports an error.
#
# clang-tidy's findings are errors only for the checks .clang-tidy lists under
# WarningsAsErrors; the rest are shown.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${JOBS:-$(nproc)}
status=0

cpp_files() { git ls-files -- '*.cpp' '*.hpp'; }

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "lint: $build_dir/compile_commands.json is missing (configure first: make configure)" >&2
  exit 1
fi

# The translation units the native build compiles that are ours, not generated.
mapfile -t units < <(python3 - "$build_dir" <<'PY'
import json, os, sys
root = os.getcwd()
for e in json.load(open(os.path.join(sys.argv[1], "compile_commands.json"))):
    f = os.path.realpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root + os.sep) and not f.startswith(os.path.realpath(sys.argv[1]) + os.sep):
        print(f)
PY
)
echo "lint: clang-tidy on ${#units[@]} files"
# Asio turns its coroutine support on for clang only with <experimental/coroutine>, which
# GCC's library does not have; clang 14 has the C++20 kind, so say so.
run-clang-tidy -quiet -j "$jobs" -p "$build_dir" \
  -extra-arg=-Wno-unknown-warning-option \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 "${units[@]}" >"$build_dir/clang-tidy.log" 2>&1 || status=1
grep -E "(warning|error):" "$build_dir/clang-tidy.log" | sort -u | tail -n 40
[ $status -eq 0 ] || echo "lint: clang-tidy failed, see $build_dir/clang-tidy.log" >&2

if [ -f package.json ]; then
  npx --no-install eslint . || status=1
fi

if [ "${KALMIR_LINT_FORMAT:-1}" = 1 ]; then
  cpp_files | xargs clang-format --dry-run --Werror || status=1
  npx --no-install prettier --check . || status=1
fi
exit $status
