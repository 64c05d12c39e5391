#!/bin/sh
# Builds the libFuzzer targets with clang and runs the message parser's for a
# while. Usage: fuzz/run.sh BUILD_DIR [SECONDS]   (exits non-zero on a finding)
set -eu

build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMERE_BUILD_FUZZ=ON -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF
cmake --build "$build" --target fuzz_message

# New inputs go to a scratch corpus; the seeds in the repository stay as they are.
corpus="$build/fuzz-corpus/message"
artifacts="$build/fuzz-artifacts/message"
mkdir -p "$corpus" "$artifacts"

# -timeout catches inputs that take far too long (a parse that is not linear),
# -max_len lets inputs grow to many thousand header lines.
"$build/fuzz/fuzz_message" \
    -max_total_time="$seconds" \
    -timeout=10 \
    -rss_limit_mb=4096 \
    -max_len=1048576 \
    -dict="$here/message.dict" \
    -artifact_prefix="$artifacts/" \
    -print_final_stats=1 \
    "$corpus" "$here/corpus/message"
