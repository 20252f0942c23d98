#!/usr/bin/env bash
# Compiles each source on its own, as a build by hand does: with the default compiler (c++, or the
# one CXX names), without the batches of KVA_UNITY and without precompiled headers. A source that
# compiles only beside the others of its batch, or through a header that another source or a
# precompiled header brought in, fails here. Each exported header of include/ is compiled too, as
# the only include of a source of its own with include/ alone on the include path, as a service
# built against the installed library includes it.
#   scripts/compile-alone.sh [folder ...]   the sources below these folders of the checkout
#                                           (default: src apps tests bench) and the headers of include/
# Only the compiler's front end runs (-fsyntax-only), without optimisation, which changes nothing of
# what compiles and takes a fifth off: nothing is generated or linked. The build folder is
# build/alone. Exit status 1 when a source or header does not compile: the compiler's messages,
# then the list of them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/alone"
jobs="$(nproc)"
folders=("$@")
((${#folders[@]})) || folders=(src apps tests bench)
tests=OFF bench=OFF
for folder in "${folders[@]}"; do
  if [ ! -d "$root/$folder" ]; then
    echo "$0: no folder '$folder' in $root" >&2
    exit 2
  fi
  case "$folder" in
    tests*) tests=ON ;;
    bench*) tests=ON bench=ON ;;
  esac
done

mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVA_UNITY=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DKVA_BUILD_TESTS="$tests" -DKVA_BUILD_BENCH="$bench" \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"

# One line per source: folder, command and path, separated by tabs. The build's own compile
# commands are run as they stand, not through Ninja: it would first make what the objects wait
# for, the programs the tests start, and those need a real build.
list="$build/sources.tsv"
awk '
  function value(line) {
    sub(/^  "[a-z]*": "/, "", line); sub(/",?$/, "", line)
    gsub(/\\\\/, "\001", line); gsub(/\\"/, "\"", line); gsub(/\001/, "\\", line)
    return line
  }
  /^  "directory": / { dir = value($0) }
  /^  "command": / { command = value($0) }
  /^  "file": / { print dir "\t" command "\t" value($0) }' "$build/compile_commands.json" |
  while IFS=$'\t' read -r dir command file; do
    for folder in "${folders[@]}"; do
      if [[ "$file" == "$root/${folder%/}/"* ]]; then
        printf '%s\t%s\t%s\n' "$dir" "$command" "${file#"$root"/}"
        break
      fi
    done
  done >"$list"
nsources="$(wc -l <"$list")"

# Each exported header in a source of its own, compiled with the build's compiler and standard.
headers="$build/headers"
rm -rf "$headers"
mkdir -p "$headers"
nheaders=0
while IFS= read -r header; do
  name="${header//\//_}.cpp"
  printf '#include "%s"\n' "$header" >"$headers/$name"
  printf '%s\t%q -std=c++20 -Wall -Wextra -I%q -c %q\t%s\n' "$headers" "$compiler" "$root/include" "$name" "include/$header" >>"$list"
  nheaders=$((nheaders + 1))
done < <(cd "$root/include" && find . -name '*.h' | sed 's|^\./||' | sort)

# What a compile says is kept in a file of its own and shown once all are done, so that the
# messages of compiles that ran at once do not mix.
said="$build/said"
rm -rf "$said"
mkdir -p "$said"
compile() {
  local dir="$1" command="$2" path="$3" out
  if out="$(cd "$dir" && eval "$command -fsyntax-only" 2>&1)"; then
    [ -z "$out" ] || printf '%s\n' "$out" >"$said/${path//\//_}.warned"
  else
    printf '%s\n' "$out" >"$said/${path//\//_}.failed"
  fi
}
export -f compile
export said
tr '\t\n' '\0\0' <"$list" | xargs -0 -n 3 -P "$jobs" bash -c 'compile "$@"' _

shopt -s nullglob
for file in "$said"/*.warned "$said"/*.failed; do cat "$file"; done
failed=("$said"/*.failed)
if ((${#failed[@]} == 0)); then
  echo "compiled on its own: each of $nsources sources and $nheaders exported headers"
  exit 0
fi
echo "does not compile on its own:"
while IFS=$'\t' read -r _ _ path; do
  [ ! -f "$said/${path//\//_}.failed" ] || echo "  $path"
done <"$list"
exit 1
