#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into ./build-fuzz and runs each one, one after
# the other, on a copy of its seed corpus from fuzz/corpus (what a run finds
# stays out of the repository).
#
#   scripts/fuzz.sh --seconds 30          each target for 30 seconds (CI)
#   scripts/fuzz.sh --runs 10000000       each target until 10 million inputs
#   scripts/fuzz.sh --runs 1000000 fuzz_inifile fuzz_journal   only these
#   scripts/fuzz.sh --runs 10000000 --seconds 3600   whichever comes first
#   scripts/fuzz.sh --keep-corpus --runs 10000000 fuzz_journal
#       the corpus lives in build-fuzz/corpus/<target> and grows from run to
#       run, so that a long campaign can go on in several runs
#
# Prints the executions and executions per second of each target and fails
# on any crash, failed check, leak, timeout or memory limit; the input that
# did it is copied to build-fuzz/artifacts/. FUZZ_JOBS sets the build's
# parallel jobs (default 2); KELVORA_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=""
runs=""
keep=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:-}"; shift 2 ;;
    --runs) runs="${2:-}"; shift 2 ;;
    --keep-corpus) keep=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    fuzz_*) targets+=("$1"); shift ;;
    *) echo "fuzz.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$seconds" ] && [ -z "$runs" ]; then seconds=30; fi
for n in "$seconds" "$runs"; do
  case "$n" in
    *[!0-9]*) echo "fuzz.sh: --seconds and --runs need a whole number" >&2; exit 2 ;;
  esac
done
limits=""
if [ -n "$runs" ]; then limits="runs $runs"; fi
if [ -n "$seconds" ]; then limits="${limits:+$limits, }seconds $seconds"; fi

scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# KELVORA_WERROR only when given, so that an existing build keeps its setting.
werror=()
if [ -n "${KELVORA_WERROR:-}" ]; then werror=(-DKELVORA_WERROR="$KELVORA_WERROR"); fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DKELVORA_FUZZ=ON "${werror[@]}" "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"${FUZZ_JOBS:-2}" --target fuzz_all

if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("fuzz_$(basename "$d")"); done
fi

# Longest input of each target. Each is a few times what one case of its
# format needs (a dozen frames, a dozen journal entries, an INI or language
# file of some dozens of lines, a device file of ten devices or so): a
# longer one mostly repeats what a short one holds, and costs more per input.
# Files of hundreds of megabytes and floods have tests of their own.
max_len_of() {
  case "$1" in
    fuzz_link) echo 1024 ;;
    fuzz_mirelo) echo 1024 ;;
    fuzz_journal | fuzz_mapline) echo 512 ;;
    *) echo 2048 ;; # the device file, INI and language files
  esac
}

# The targets that write files (INI, language, journal, device file) run
# about three times faster on a memory file system.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

failed=0
summary=()
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  bin=build-fuzz/fuzz/$t
  if [ ! -x "$bin" ] || [ ! -d "fuzz/corpus/$name" ]; then
    echo "fuzz.sh: no target or corpus for $t" >&2
    exit 2
  fi
  if [ "$keep" = 1 ]; then
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  else
    corpus=$work/corpus-$name
    cp -r "fuzz/corpus/$name" "$corpus"
  fi
  mkdir -p "$work/tmp-$name" "$work/artifacts-$name"
  args=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len="$(max_len_of "$t")"
        -print_final_stats=1 -artifact_prefix="$work/artifacts-$name/")
  if [ -f "fuzz/dict/$name.dict" ]; then args+=(-dict="fuzz/dict/$name.dict"); fi
  if [ -n "$seconds" ]; then args+=(-max_total_time="$seconds"); fi
  if [ -n "$runs" ]; then args+=(-runs="$runs"); fi
  log=$work/$name.log
  echo "== $t: $limits"
  rc=0
  TMPDIR="$work/tmp-$name" "$bin" "${args[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(printf '%-18s executions %12s   exec/s %8s' "$t" "${execs:-?}" "${rate:-?}")
  if [ "$rc" -eq 72 ] && ! grep -qE "^(==[0-9]+==ERROR|SUMMARY|FUZZ_CHECK)" "$log"; then
    # Stopped from outside (Ctrl-C, SIGINT) before its limit: nothing found.
    failed=1
    line="$line   interrupted"
  elif [ "$rc" -ne 0 ] || [ -z "$execs" ]; then
    failed=1
    line="$line   FAILED (exit $rc)"
    grep -E "^(==[0-9]+==|SUMMARY|FUZZ_CHECK|.*runtime error|ALARM|Test unit written|    #[0-9]+ )" "$log" | head -60 >&2 || true
    tail -5 "$log" >&2
    for a in "$work/artifacts-$name"/*; do
      [ -e "$a" ] || continue
      cp "$a" "build-fuzz/artifacts/$name-$(basename "$a")"
      echo "fuzz.sh: input kept as build-fuzz/artifacts/$name-$(basename "$a")" >&2
    done
  fi
  echo "$line"
  summary+=("$line")
done

echo
echo "Fuzzing summary ($limits per target):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
