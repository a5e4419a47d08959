#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`) and runs each one on a corpus seeded from the
# examples and the regression inputs. A crash, a leak, an undefined-behaviour report or a
# broken property (the target aborts with a message) stops that target and fails the script;
# the input that did it is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [RUNS] [JOBS] [TARGET...]
#   RUNS  inputs per job and target (default 2000: the CI smoke run)
#   JOBS  parallel jobs per target (default 1); each runs RUNS inputs
#   TARGET scene, png, pipl, expression, deflate or inflate (default: all six)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs="${1:-2000}"
jobs="${2:-1}"
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(scene png pipl expression deflate inflate)

AMBRELL_FUZZ=1 scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

build=$root/build/fuzz
mkdir -p "$build/artifacts"
# Seeds: the inputs each reader meets in the project, and every regression input.
seed() {
    local target=$1 dir=$build/seeds/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    case $target in
        scene) cp examples/*.json tests/regressions/*.json "$dir"/ ;;
        png) cp examples/footage/*.png tests/regressions/*.png "$dir"/ ;;
        # (any bytes do for the encoder: pictures, scenes and text)
        deflate | inflate) cp examples/footage/*.png examples/*.json tests/fuzz/expressions.txt "$dir"/ ;;
        pipl) cp "$build"/plugins/*.pipl "$dir"/ ;;
        expression)
            # The expressions of the regression scenes and of a scene after Apply.
            python3 - "$dir" tests/regressions/*.json tests/fuzz/expressions.txt <<'PY'
import json, os, sys
out, n = sys.argv[1], 0
def walk(v):
    global n
    if isinstance(v, dict):
        for k, x in v.items():
            if k == "expression" and isinstance(x, str):
                open(os.path.join(out, "e%d" % n), "w").write(x); n += 1
            walk(x)
    elif isinstance(v, list):
        for x in v: walk(x)
for path in sys.argv[2:]:
    text = open(path).read()
    if path.endswith(".txt"):
        for line in text.splitlines():
            if line.strip():
                open(os.path.join(out, "e%d" % n), "w").write(line); n += 1
    else:
        try: walk(json.loads(text))
        except ValueError: pass
PY
            ;;
    esac
    echo "$dir"
}

status=0
for t in "${targets[@]}"; do
    seeds=$(seed "$t")
    corpus=$build/corpus/$t
    mkdir -p "$corpus"
    log=$build/$t.log
    work=$build/work/$t  # each target's job logs (fuzz-N.log) in a folder of its own
    rm -rf "$work"
    mkdir -p "$work"
    rm -f "$build/artifacts/$t-"*
    # Longer inputs than a reader can use only slow the fuzzer (expressions stop at 4096).
    max_len=262144
    [ "$t" = expression ] && max_len=8192
    parallel=()
    [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
    echo "fuzz $t: $jobs x $runs inputs (log $log)"
    (
        cd "$work"
        # Each job runs RUNS inputs; new interesting inputs go to the corpus folder.
        "$build/tests/fuzz/${t}_fuzz" -runs="$runs" "${parallel[@]}" -timeout=20 -rss_limit_mb=4096 \
            -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$corpus" "$seeds" \
            >"$log" 2>&1
    ) || { status=1; echo "fuzz $t: FAILED, see $log and $build/artifacts/"; }
    # (With several jobs the fuzzer copies each job's log into its own output, so $log has all.)
    # A job that failed leaves its input behind, whatever the parent's status says.
    if compgen -G "$build/artifacts/$t-*" >/dev/null; then
        status=1
        echo "fuzz $t: FAILED, inputs in $build/artifacts/:" $(cd "$build/artifacts" && ls "$t-"*)
    fi
    done_runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
    echo "fuzz $t: $done_runs inputs run"
done
exit $status
