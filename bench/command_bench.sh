#!/usr/bin/env bash
# The whole `ambrell render` command, two builds side by side: runs them in turn, N times each
# (interleaved, so both see the same machine), and prints each one's median wall time and the
# ratio. Any further arguments go to both renders (default: the built-in 1920 x 1080 demo at
# all cores).
#
#   bench/command_bench.sh OLD_TOOL NEW_TOOL [N] [-- RENDER ARGS...]
#
# e.g. build an earlier commit in a worktree and compare its build/default/tools/ambrell with
# this one's.
set -euo pipefail
old="$1" new="$2"
shift 2
runs=9
if [ $# -gt 0 ] && [ "$1" != "--" ]; then runs="$1"; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
picture=picture.png  # a 32-bit render is written as OpenEXR
for ((i = 1; i < $#; i++)); do
    [ "${!i}" = --depth ] && j=$((i + 1)) && [ "${!j}" = 32 ] && picture=picture.exr
done

# Milliseconds, to a tenth.
time_one() {
    local start end
    start=$(date +%s%N)
    "$1" render "${@:2}" -o "$out/$picture" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 100000 ))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: >"$out/old" && : >"$out/new"
for _ in $(seq "$runs"); do
    time_one "$old" "$@" >>"$out/old"
    time_one "$new" "$@" >>"$out/new"
done
o=$(median <"$out/old") n=$(median <"$out/new")
awk -v o="$o" -v n="$n" -v r="$runs" 'BEGIN {
    printf "old %s: median %.1f ms of %d\n", ARGV[1], o / 10, r
    printf "new %s: median %.1f ms of %d\n", ARGV[2], n / 10, r
    printf "new is %.2fx as fast\n", o / n
}' "$old" "$new"
