#!/bin/sh
# Builds the libFuzzer targets with clang and runs each (header parser, POP3
# dialogue, readable view, account file) for a while. Usage: fuzz/run.sh BUILD_DIR [SECONDS]   (exits non-zero on a finding)
set -eu

build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMERE_BUILD_FUZZ=ON -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF
cmake --build "$build" --target fuzz_message fuzz_pop3 fuzz_readable fuzz_account

# fuzz NAME [extra libFuzzer options]: runs one target for the given time.
# New inputs go to a scratch corpus; the seeds in the repository stay as they are.
fuzz() {
    name=$1
    shift
    corpus="$build/fuzz-corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    # -timeout catches inputs that take far too long (work that is not linear).
    "$build/fuzz/fuzz_$name" \
        -max_total_time="$seconds" \
        -timeout=10 \
        -rss_limit_mb=4096 \
        -artifact_prefix="$artifacts/" \
        -print_final_stats=1 \
        "$@" \
        "$corpus" "$here/corpus/$name"
}

# -max_len lets inputs grow to many thousand header lines.
fuzz message -max_len=1048576 -dict="$here/message.dict"
fuzz pop3 -max_len=65536
fuzz readable -max_len=262144 -dict="$here/readable.dict"
# Files a little past the 64 KiB that read() takes.
fuzz account -max_len=70000
