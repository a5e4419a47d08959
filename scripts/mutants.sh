#!/usr/bin/env bash
# Plants the faults of tests/mutants/*.txt one at a time in a scratch copy of the sources,
# builds the copy and runs the test suite (without the documented-commands test), and prints
# for every folder how many faults the tests caught.
#
# Usage:
#   scripts/mutants.sh [--check] [--sample N --seed TEXT] [--jobs J] [--timeout S] [ID ...]
#
#   (no ids)         every fault of the list
#   ID ...           only these faults
#   --sample N       N faults chosen by --seed (any text, e.g. a commit hash): the same seed
#                    picks the same faults from the same list
#   --check          no build: every fault's text must occur exactly once in its file, and
#                    every entry must be complete; exits non-zero when one is stale
#   --jobs J         build and test jobs (default: the smaller of 8 and the cores)
#   --timeout S      seconds for one fault's whole test run (default 240; one test has 60):
#                    a run that takes longer counts as a timeout, apart from the failures
#
# A fault is caught when the suite fails with it planted. A fault that makes the build fail is
# counted apart (the list must then be mended: the fault should compile). Faults marked
# `windows:` are in code only the Windows build compiles; they are skipped here, with a count
# (scripts/test-windows.sh is the stage that can catch them), and so are faults marked
# `sanitize:`, which only the sanitizers' build can catch (scripts/test.sh sanitize); so are faults argued
# `equivalent:`, unless named, which then must survive. Every run first checks the whole list
# as --check does. Exit status: 0 when every fault run was caught or timed out (and every
# named equivalent one survived), 1 otherwise or when the list is stale.
#
# The scratch copy lives in build/mutants/ (AMBRELL_MUTANTS_DIR): src/ is the worktree's files
# copied (only the ones whose contents changed, so its build tree stays incremental), build/
# its own Ninja tree. The worktree's own files are never written.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
list_dir="$root/tests/mutants"

check_only=0
sample=""
seed=""
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
timeout_s=240
# Each test process's address space: a fault that makes a test allocate without end (a ledger
# that grows in a loop) fails that test instead of taking the machine's memory.
memory_kb=$((4 * 1024 * 1024))
# Left out: the documented-commands test (slow; it builds the sources once more) and the test
# that drives a web browser, whose address-space reservations exceed that limit.
labels_out='^(docs|browser)$'
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check_only=1 ;;
    --sample) sample="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --timeout) timeout_s="$2"; shift ;;
    -h|--help) sed -n "2,29p" "$0"; exit 0 ;;
    -*) echo "mutants.sh: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("$1") ;;
  esac
  shift
done

# --- The list -------------------------------------------------------------------------------
# Each entry is a block of "key: value" lines (exactly one space after the colon; the value is
# taken literally to the end of the line), blocks separated by blank lines, "#" lines ignored.
# Keys: id, file, text, becomes, changes (required), windows, equivalent (optional). `text`
# and `becomes` may repeat: their lines are joined with newlines (a fault over several lines).
ids=(); files=(); texts=(); becomes=(); changes=(); windows=(); sanitize=(); equivalent=(); origins=()
declare -A seen_id=()
list_errors=0

flush_entry() {
  [ -z "$e_id$e_file$e_text$e_becomes$e_changes" ] && return 0
  local where="$e_origin"
  if [ -z "$e_id" ] || [ -z "$e_file" ] || [ -z "$e_has_text" ] || [ -z "$e_has_becomes" ] || [ -z "$e_changes" ]; then
    echo "STALE  ${e_id:-?} ($where): an entry needs id, file, text, becomes and changes"
    list_errors=$((list_errors + 1))
  elif [ -n "${seen_id[$e_id]:-}" ]; then
    echo "STALE  $e_id ($where): the id is used twice"
    list_errors=$((list_errors + 1))
  fi
  seen_id[$e_id]=1
  ids+=("$e_id"); files+=("$e_file"); texts+=("$e_text"); becomes+=("$e_becomes")
  changes+=("$e_changes"); windows+=("$e_windows"); sanitize+=("$e_sanitize"); equivalent+=("$e_equivalent"); origins+=("$where")
  e_id=""; e_file=""; e_text=""; e_becomes=""; e_changes=""; e_windows=""; e_sanitize=""; e_equivalent=""
  e_has_text=""; e_has_becomes=""
}

e_id=""; e_file=""; e_text=""; e_becomes=""; e_changes=""; e_windows=""; e_sanitize=""; e_equivalent=""
e_has_text=""; e_has_becomes=""; e_origin=""
for list in "$list_dir"/*.txt; do
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    case "$line" in
      '#'*) continue ;;
      '') flush_entry; continue ;;
    esac
    key="${line%%:*}"
    value="${line#*: }"
    [ "$value" = "$line" ] && value=""   # "key:" with nothing after it
    [ -z "$e_id$e_file$e_text$e_becomes$e_changes" ] && e_origin="${list#"$root"/}:$n"
    case "$key" in
      id) e_id="$value" ;;
      file) e_file="$value" ;;
      text) if [ -n "$e_has_text" ]; then e_text+=$'\n'"$value"; else e_text="$value"; e_has_text=1; fi ;;
      becomes) if [ -n "$e_has_becomes" ]; then e_becomes+=$'\n'"$value"; else e_becomes="$value"; e_has_becomes=1; fi ;;
      changes) e_changes="$value" ;;
      windows) e_windows="${value:-yes}" ;;
      sanitize) e_sanitize="${value:-yes}" ;;
      equivalent) e_equivalent="$value" ;;
      *) echo "STALE  ${e_id:-?} (${list#"$root"/}:$n): unknown key '$key'"; list_errors=$((list_errors + 1)) ;;
    esac
  done < "$list"
  flush_entry
done

folder_of() {  # the product folder a fault is counted under
  local f="$1"
  case "$f" in
    */*) echo "${f%%/*}" ;;
    *) echo "." ;;
  esac
}

# A file's contents, exactly (trailing newlines kept).
read_file() { local c; c=$(cat "$1"; printf x); printf '%s' "${c%x}"; }

# Occurrences of the literal text $2 in the contents $1.
count_in() {
  local content="$1" needle="$2" rest
  [ -z "$needle" ] && { echo 0; return; }
  rest="${content//"$needle"/}"
  echo $(( (${#content} - ${#rest}) / ${#needle} ))
}

# --- Which faults -------------------------------------------------------------------------
selected=()
if [ ${#wanted[@]} -gt 0 ]; then
  for w in "${wanted[@]}"; do
    found=""
    for i in "${!ids[@]}"; do [ "${ids[$i]}" = "$w" ] && found=$i; done
    if [ -z "$found" ]; then echo "mutants.sh: no fault with id $w" >&2; exit 2; fi
    selected+=("$found")
  done
elif [ -n "$sample" ]; then
  # The faults that can run here, ordered by a hash of the seed and the id; the first N.
  mapfile -t selected < <(
    for i in "${!ids[@]}"; do
      [ -n "${windows[$i]}" ] && continue
      [ -n "${sanitize[$i]}" ] && continue
      [ -n "${equivalent[$i]}" ] && continue
      printf '%s %s\n' "$(printf '%s/%s' "$seed" "${ids[$i]}" | sha256sum | cut -c1-16)" "$i"
    done | sort | head -n "$sample" | cut -d' ' -f2)
else
  selected=("${!ids[@]}")
fi

# --- Check: every text occurs exactly once --------------------------------------------------
stale=$list_errors
for i in "${!ids[@]}"; do
  f="$root/${files[$i]}"
  if [ ! -f "$f" ]; then
    echo "STALE  ${ids[$i]} (${origins[$i]}): no file ${files[$i]}"
    stale=$((stale + 1)); continue
  fi
  content=$(read_file "$f")
  n=$(count_in "$content" "${texts[$i]}")
  if [ "$n" -ne 1 ]; then
    echo "STALE  ${ids[$i]} (${origins[$i]}): its text occurs $n times in ${files[$i]}"
    stale=$((stale + 1))
  elif [ "${texts[$i]}" = "${becomes[$i]}" ]; then
    echo "STALE  ${ids[$i]} (${origins[$i]}): the replacement is the text itself"
    stale=$((stale + 1))
  fi
done
if [ "$check_only" -eq 1 ]; then
  declare -A per=()
  for i in "${!ids[@]}"; do d=$(folder_of "${files[$i]}"); per[$d]=$(( ${per[$d]:-0} + 1 )); done
  summary=""
  for d in $(printf '%s\n' "${!per[@]}" | sort); do summary+=" $d ${per[$d]}"; done
  echo "mutants --check: ${#ids[@]} faults, $stale stale;$summary"
  [ "$stale" -eq 0 ]
  exit
fi
if [ "$stale" -ne 0 ]; then
  echo "mutants.sh: $stale stale entries (see above); mend the list first" >&2
  exit 1
fi

# --- The scratch copy and its build tree ----------------------------------------------------
work="${AMBRELL_MUTANTS_DIR:-$root/build/mutants}"
src="$work/src"
bld="$work/build"
mkdir -p "$src" "$bld"
# Copy what git knows of (tracked and untracked-but-not-ignored files), only where the
# contents differ: a copied file gets a new time and is rebuilt, the others are left alone.
# A fault left planted by an interrupted run differs from the worktree's file and is copied
# back here.
sync_sources() {
  local f
  while IFS= read -r -d '' f; do
    [ -f "$root/$f" ] || continue
    if ! cmp -s "$root/$f" "$src/$f"; then
      mkdir -p "$(dirname "$src/$f")"
      cp "$root/$f" "$src/$f"
    fi
  done < <(git -C "$root" ls-files -z -co --exclude-standard)
}
sync_sources
if [ ! -f "$bld/build.ninja" ]; then
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBRELL_WERROR=ON \
    -DAMBRELL_DOCS_TESTS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
fi
echo "Building the unchanged copy in $work ..."
if ! cmake --build "$bld" -j "$jobs" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"; echo "mutants.sh: the unchanged copy does not build" >&2; exit 1
fi
if ! (cd "$bld" && ulimit -S -v "$memory_kb" && ctest -j "$jobs" -LE "$labels_out" --timeout "$timeout_s" >"$work/test.log" 2>&1); then
  grep -E 'Failed|\*\*\*' "$work/test.log" | head -n 20
  echo "mutants.sh: the unchanged copy fails its tests; nothing to measure" >&2; exit 1
fi

planted=""
restore() {
  if [ -n "$planted" ]; then cp "$root/$planted" "$src/$planted"; planted=""; fi
}
trap restore EXIT

declare -A total=() caught=() timeouts=() broken=() skipped=()
survivors=(); broken_ids=(); wrong_equivalent=()
logs="$work/logs"
mkdir -p "$logs"
for i in "${selected[@]}"; do
  id="${ids[$i]}"; file="${files[$i]}"; d=$(folder_of "$file")
  if [ -n "${windows[$i]}" ]; then
    skipped[$d]=$(( ${skipped[$d]:-0} + 1 ))
    printf '%-34s skipped: Windows only (%s)\n' "$id" "${windows[$i]}"
    continue
  fi
  if [ -n "${sanitize[$i]}" ]; then
    skipped[$d]=$(( ${skipped[$d]:-0} + 1 ))
    printf '%-34s skipped: caught under the sanitizers only (%s)\n' "$id" "${sanitize[$i]}"
    continue
  fi
  # A fault argued equivalent is run only when named, to put its argument to the test.
  eq=""
  if [ -n "${equivalent[$i]}" ]; then
    skipped[$d]=$(( ${skipped[$d]:-0} + 1 ))
    if [ ${#wanted[@]} -eq 0 ]; then
      printf '%-34s skipped: equivalent (%s)\n' "$id" "${equivalent[$i]}"
      continue
    fi
    eq=1
  else
    total[$d]=$(( ${total[$d]:-0} + 1 ))
  fi
  content=$(read_file "$root/$file")
  planted="$file"
  printf '%s' "${content/"${texts[$i]}"/"${becomes[$i]}"}" > "$src/$file"
  start=$SECONDS
  if ! cmake --build "$bld" -j "$jobs" >"$logs/$id.build.log" 2>&1; then
    result="BUILD FAILED"; broken_ids+=("$id")
    [ -z "$eq" ] && broken[$d]=$(( ${broken[$d]:-0} + 1 ))
  else
    set +e
    (cd "$bld" && ulimit -S -v "$memory_kb" && timeout -k 10 "$timeout_s" ctest -j "$jobs" -LE "$labels_out" --stop-on-failure \
       --timeout 60 >"$logs/$id.test.log" 2>&1)
    rc=$?
    set -e
    if [ -n "$eq" ]; then
      if [ "$rc" -eq 0 ]; then
        result="survived, as its equivalent line argues"
      else
        result="CAUGHT, although argued equivalent"; wrong_equivalent+=("$id")
      fi
    elif [ "$rc" -eq 0 ]; then
      result="SURVIVED"; survivors+=("$id")
    elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] || grep -q '\*\*\*Timeout' "$logs/$id.test.log"; then
      result="timeout"; timeouts[$d]=$(( ${timeouts[$d]:-0} + 1 ))
    else
      name=$(grep -m1 -E 'Test +#[0-9]+: .*\*\*\*' "$logs/$id.test.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' || true)
      result="caught by ${name:-the suite}"
      caught[$d]=$(( ${caught[$d]:-0} + 1 ))
    fi
  fi
  restore
  printf '%-34s %-60s %4ds\n' "$id" "$result" $((SECONDS - start))
done
# Leave the copy's build as the sources are.
cmake --build "$bld" -j "$jobs" >"$work/build.log" 2>&1 || true

echo
printf '%-10s %10s %9s %9s %13s %8s\n' folder caught/run timeouts survived "build failed" skipped
all_total=0; all_caught=0; all_timeouts=0; all_broken=0; all_skipped=0
folders=$(for i in "${selected[@]}"; do folder_of "${files[$i]}"; done | sort -u)
row() {
  printf '%-10s %6d/%-3d %9d %9d %13d %8d\n' "$1" "$2" "$3" "$4" $(($3 - $2 - $4 - $5)) "$5" "$6"
}
for d in $folders; do
  row "$d" "${caught[$d]:-0}" "${total[$d]:-0}" "${timeouts[$d]:-0}" "${broken[$d]:-0}" "${skipped[$d]:-0}"
  all_total=$((all_total + ${total[$d]:-0})); all_caught=$((all_caught + ${caught[$d]:-0}))
  all_timeouts=$((all_timeouts + ${timeouts[$d]:-0})); all_broken=$((all_broken + ${broken[$d]:-0}))
  all_skipped=$((all_skipped + ${skipped[$d]:-0}))
done
row all "$all_caught" "$all_total" "$all_timeouts" "$all_broken" "$all_skipped"
echo "caught $all_caught of $all_total run (timeouts apart: $all_timeouts; build failures: $all_broken;" \
     "skipped: $all_skipped, Windows-only or equivalent)"
[ ${#survivors[@]} -gt 0 ] && echo "survived: ${survivors[*]}"
[ ${#broken_ids[@]} -gt 0 ] && echo "build failed: ${broken_ids[*]}"
[ ${#wrong_equivalent[@]} -gt 0 ] && echo "caught although argued equivalent (mend the list): ${wrong_equivalent[*]}"
[ ${#survivors[@]} -eq 0 ] && [ ${#broken_ids[@]} -eq 0 ] && [ ${#wrong_equivalent[@]} -eq 0 ]
