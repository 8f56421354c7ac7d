#!/usr/bin/env bash
# Builds one fuzzer with clang (libFuzzer + AddressSanitizer) into OUT and runs it for
# SECONDS seconds from its seed corpus. A crash, a leak or an allocation above the malloc
# limit fails the run.
#   run-fuzz.sh SOURCE_ROOT OUT [SECONDS] [TARGET]
# TARGET: decode (the daemon protocol's decoders, the default), bridge (a page's message
# through the command bridge) or hand_over (the single-instance hand-over message).
set -euo pipefail
src=$1
out=$2
seconds=${3:-30}
target=${4:-decode}
cxx=${CLANGXX:-clang++}
mkdir -p "$out"

velto_flags=(-DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$src/velto/include" -pthread)
libs=()
case "$target" in
  decode)
    sources=("$src/fuzz/decode_fuzz.cpp" "$src/kalmir-transport/src/codec.cpp" "$src/kalmir-transport/src/error.cpp")
    headers=("$src"/kalmir-transport/include/kalmir/transport/*.hpp)
    flags=(-I"$src/kalmir-transport/include")
    seeds="$src/fuzz/corpus"
    # Small inputs; a forged length must not make the decoder allocate ahead of the data.
    run_flags=(-max_len=65536 -malloc_limit_mb=4)
    ;;
  bridge)
    sources=("$src/fuzz/bridge_fuzz.cpp" "$src/velto/src/bridge.cpp" "$src/velto/src/acl.cpp" "$src/velto/src/events.cpp"
             "$src/kalmir-common/src/base64_sodium.cpp")
    headers=("$src"/velto/include/velto/*.hpp "$src"/kalmir-common/include/kalmir/*.hpp)
    flags=("${velto_flags[@]}" -I"$src/kalmir-common/include")
    libs=(-lsodium)
    seeds="$src/fuzz/corpus-bridge"
    # Room for the deep seeds; a message larger than its bound is refused before it is read.
    run_flags=(-max_len=262144 -malloc_limit_mb=256)
    ;;
  hand_over)
    sources=("$src/fuzz/hand_over_fuzz.cpp" "$src/velto/src/single_instance.cpp" "$src/velto/src/single_instance_posix.cpp"
             "$src/velto/src/process_posix.cpp")
    headers=("$src"/velto/include/velto/*.hpp)
    flags=("${velto_flags[@]}")
    seeds="$src/fuzz/corpus-hand-over"
    run_flags=(-max_len=262144 -malloc_limit_mb=256)
    ;;
  *)
    echo "run-fuzz.sh: unknown target $target" >&2
    exit 2
    ;;
esac

bin="$out/${target}_fuzz"
stale=0
[ -x "$bin" ] || stale=1
for f in "${sources[@]}" "${headers[@]}"; do
  [ "$f" -nt "$bin" ] && stale=1
done
if [ "$stale" = 1 ]; then
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    "${flags[@]}" "${sources[@]}" "${libs[@]}" -o "$bin"
fi

# New inputs go to a work corpus in the build tree; the seeds stay as they are.
work="$out/corpus"
mkdir -p "$work"
cd "$out"
"$bin" -max_total_time="$seconds" "${run_flags[@]}" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$work" "$seeds"
