#!/usr/bin/env bash
# `make lint`: the C++ through clang-tidy (.clang-tidy), the page through ESLint
# (eslint.config.js), and, when KALMIR_LINT_FORMAT=1, the formatting of both
# (clang-format --dry-run, prettier --check). Fails when any of them reports an error.
#
# The formatting checks wait for the tree's one-commit reformat (`make format`); until then
# they are off by default. clang-tidy's findings are errors only for the checks
# .clang-tidy lists under WarningsAsErrors; the rest are shown.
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
run-clang-tidy -quiet -j "$jobs" -p "$build_dir" \
  -extra-arg=-Wno-unknown-warning-option "${units[@]}" >"$build_dir/clang-tidy.log" 2>&1 || status=1
grep -E "(warning|error):" "$build_dir/clang-tidy.log" | sort -u | tail -n 40
[ $status -eq 0 ] || echo "lint: clang-tidy failed, see $build_dir/clang-tidy.log" >&2

if [ -f package.json ]; then
  npx --no-install eslint . || status=1
fi

if [ "${KALMIR_LINT_FORMAT:-0}" = 1 ]; then
  cpp_files | xargs clang-format --dry-run --Werror || status=1
  npx --no-install prettier --check . || status=1
fi
exit $status
