#!/usr/bin/env bash
# Builds the decoder fuzzer with clang (libFuzzer + AddressSanitizer) into OUT and runs it
# for SECONDS seconds from the seed corpus. A crash, a leak or an allocation above the
# malloc limit fails the run.
#   run-fuzz.sh SOURCE_ROOT OUT [SECONDS]
set -euo pipefail
src=$1
out=$2
seconds=${3:-30}
cxx=${CLANGXX:-clang++}
mkdir -p "$out"
bin="$out/decode_fuzz"
sources=("$src/fuzz/decode_fuzz.cpp" "$src/kalmir-transport/src/codec.cpp" "$src/kalmir-transport/src/error.cpp")

stale=0
[ -x "$bin" ] || stale=1
for f in "${sources[@]}" "$src"/kalmir-transport/include/kalmir/transport/*.hpp; do
  [ "$f" -nt "$bin" ] && stale=1
done
if [ "$stale" = 1 ]; then
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    -I"$src/kalmir-transport/include" "${sources[@]}" -o "$bin"
fi

# New inputs go to a work corpus in the build tree; the seeds stay as they are.
work="$out/corpus"
mkdir -p "$work"
cd "$out"
"$bin" -max_total_time="$seconds" -max_len=65536 -malloc_limit_mb=4 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$work" "$src/fuzz/corpus"
