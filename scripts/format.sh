#!/usr/bin/env bash
# `make format`: the C++ with clang-format (.clang-format), the page with Prettier.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format -i
npx --no-install prettier --write --log-level warn .
