#!/usr/bin/env bash
# Builds everything once with clang under AddressSanitizer and UndefinedBehaviorSanitizer, the library
# also with the fuzzers' coverage instrumentation, in batches of sources, warnings as errors and no
# debug information; runs every test, then each fuzz target. Then builds the library and the tests of
# the threaded areas once more under ThreadSanitizer and runs them. Before all that, each source of
# the library and the programs, and each exported header, is compiled on its own with the default
# compiler, as a build by hand compiles it (scripts/compile-alone.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" --test
build="$root/build/check"
jobs="$(nproc)"

# The batches below hide a source that compiles only beside the others of its batch: first each
# source of the library and the programs, and each exported header, compiles on its own with the
# default compiler, as a build by hand compiles it.
bash "$root/scripts/compile-alone.sh" src apps

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVA_SANITIZE=ON -DKVA_SANITIZE_FLAGS="-O1 -g0" -DKVA_BUILD_BENCH=ON -DKVA_BUILD_FUZZ=ON -DKVA_WERROR=ON -DKVA_UNITY=ON -DKVA_TEST_SHARDS=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"

# Short libFuzzer run of every fuzz target (built above): each fuzz/<Name>.cpp runs for 30 s with
# -malloc_limit_mb=1, starting from the seeds in fuzz/corpus/<Name> (written by
# fuzz/seeds/MakeSeeds.cpp); an optional fuzz/<Name>.options holds further libFuzzer flags.
fuzzbuild="$build"
# One fuzz run: 0 when the target found nothing; otherwise its log's tail is printed.
fuzz_one() {
  local target="$1" name options corpus log status=0
  name="$(basename "$target")"
  options="$root/fuzz/${name#fuzz_}.options"
  local extra=()
  [ -f "$options" ] && read -r -a extra < "$options"
  # Beside its log in the build folder, not in the temporary folder: a run cut short leaves it
  # there, and the next run starts it afresh.
  corpus="$fuzzbuild/fuzz/$name.corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  log="$fuzzbuild/$name.log"
  echo "fuzzing $name for 30 s"
  # The seeds kept in the repository are read, never written: new inputs go to the scratch corpus.
  local seeds=()
  [ -d "$root/fuzz/corpus/${name#fuzz_}" ] && seeds=("$root/fuzz/corpus/${name#fuzz_}")
  "$target" -max_total_time=30 -malloc_limit_mb=1 -max_len=8192 "${extra[@]}" "$corpus" "${seeds[@]}" \
    >"$log" 2>&1 || status=$?
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    echo "$name failed:"
    tail -n 80 "$log"
  fi
  return "$status"
}

# The targets are single-threaded: as many run at once as there are cores.
fuzz_all() {
  local failed=0 running=0 target
  for target in "$fuzzbuild"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# The tests mostly wait on sockets and timers: twice as many as there are cores run at once. The
# fuzzers come after them, each with the whole of its core (beside the tests they were starved).
ctest --output-on-failure -j "$((jobs * 2))" --timeout 300
fuzz_all

# ThreadSanitizer has a runtime of its own: a build of its own, of the areas where threads meet (the
# transport, the MainUnit, the service, synchronisation, history, file transfer and the web site).
tsanbuild="$root/build/tsan"
tsanareas=(ddi node mainunit service sync history filetransfer web)
CC=clang CXX=clang++ cmake -S "$root" -B "$tsanbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVA_SANITIZE_THREAD=ON -DKVA_SANITIZE_FLAGS="-O1 -g0" -DKVA_BUILD_BENCH=OFF -DKVA_WERROR=ON -DKVA_UNITY=ON \
  -DKVA_TEST_SHARDS=ON
cmake --build "$tsanbuild" -j "$jobs" --target "${tsanareas[@]/#/test_}"
# A report fails its test. What the sanitizer finds in this code is mended; tests/tsan.supp holds only
# system libraries, each with its reason.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
cd "$tsanbuild"
ctest --output-on-failure -j "$((jobs * 2))" --timeout 300 -L "^($(IFS='|'; echo "${tsanareas[*]}"))\$"
