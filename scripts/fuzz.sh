#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan, UBSan) and fuzzes each
# target for a while, several at once, starting from its seeds in
# fuzz/corpus/<target> and its kept findings in fuzz/regression/<target>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    default 60 s, every target
#
# VORN_FUZZ_PARALLEL caps how many targets run at once (default: the number
# of cores). New inputs libFuzzer finds go to build/fuzz/corpus-work/<target>,
# never into the repository; a crash leaves its input and log in
# build/fuzz/findings/<target>/. The exit status is non-zero when any target
# found something. To keep a finding as a regression case, fix it and copy
# its input into fuzz/regression/<target>/.
set -euo pipefail

seconds="${1:-60}"
shift || true
cd "$(dirname "$0")/.."
root="$(pwd)"

if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [SECONDS] [TARGET...]" >&2
    exit 2
fi

bash scripts/install-deps.sh --tests
cmake --preset fuzz >&2
cmake --build --preset fuzz >&2

build="$root/build/fuzz"
if (($# > 0)); then
    targets=("$@")
else
    mapfile -t targets < <(cd "$build/fuzz" && find . -maxdepth 1 -name 'vorn_fuzz_*' -type f -executable |
        sed 's|^\./vorn_fuzz_||' | sort)
fi
parallel="${VORN_FUZZ_PARALLEL:-$(nproc)}"

# libgsf leaks on some malformed files on its own error paths; it is on its
# way out of the library, and its leaks must not hide findings in ours.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
# The suppression needs whole allocation stacks, which the frame-pointer
# unwinder loses inside GLib; the slow unwinder makes a target two to six
# times slower, so only the targets that open compound files through libgsf
# pay for it.
full_stack_targets=" cfb_differential "
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
    local target="$1"
    local binary="$build/fuzz/vorn_fuzz_$target"
    local work="$build/corpus-work/$target"
    local findings="$build/findings/$target"
    local log="$build/logs/$target.log"
    if [ ! -x "$binary" ]; then
        echo "$target: no such target" >&2
        return 1
    fi
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    local corpora=("$work" "$root/fuzz/corpus/$target")
    [ -d "$root/fuzz/regression/$target" ] && corpora+=("$root/fuzz/regression/$target")
    local status=0
    local asan="${ASAN_OPTIONS:-}"
    [[ "$full_stack_targets" == *" $target "* ]] && asan="${asan:+$asan:}fast_unwind_on_malloc=0"
    ASAN_OPTIONS="$asan" "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || status=$?
    echo "$status" >"$log.status"
}

summary() {
    local target="$1"
    local log="$build/logs/$target.log"
    local status
    status="$(cat "$log.status" 2>/dev/null || echo missing)"
    local last
    last="$(grep -sE '^#[0-9]+' "$log" | tail -1 || true)"
    local execs
    execs="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -1 || true)"
    if [ "$status" = 0 ]; then
        printf '%-16s ok     %s/s  %s\n' "$target" "${execs:-?}" "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last")"
    else
        printf '%-16s FAILED (status %s), see %s and %s\n' "$target" "$status" "$log" "$build/findings/$target/"
        # The report itself, for CI logs that keep nothing but the output.
        tail -n 60 "$log" >&2 2>/dev/null || true
    fi
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, ${parallel} at once" >&2
running=0
for target in "${targets[@]}"; do
    rm -f "$build/logs/$target.log.status"
    if ((running >= parallel)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
    summary "$target"
    [ "$(cat "$build/logs/$target.log.status" 2>/dev/null)" = 0 ] || failed=1
done
exit "$failed"
