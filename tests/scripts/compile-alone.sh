#!/usr/bin/env bash
# scripts/compile-alone.sh on a small checkout of its own: a source that compiles in its batch only
# because the source before it included a header, and an exported header that leans on an include
# of whoever includes it, are each named, and nothing else is; once both include what they use,
# everything passes. A definition with quotes in it reaches the compiler as the build writes it.
# Argument: the source folder.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/scripts" "$work/src" "$work/include/fx"
cp "$1/scripts/compile-alone.sh" "$work/scripts/"
cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(Fixture CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(fixture OBJECT src/First.cpp src/Second.cpp src/Quoted.cpp)
target_include_directories(fixture PRIVATE include)
target_compile_definitions(fixture PRIVATE [[GREETING="a \"quoted\" word"]])
EOF
cat >"$work/src/First.cpp" <<'EOF'
#include <string>
std::string first() { return "first"; }
EOF
cat >"$work/src/Second.cpp" <<'EOF'
std::string second() { return "second"; }
EOF
cat >"$work/src/Quoted.cpp" <<'EOF'
static_assert(sizeof(GREETING) == sizeof("a \"quoted\" word"));
EOF
cat >"$work/include/fx/Whole.h" <<'EOF'
#pragma once
#include <string>
inline std::string whole() { return "whole"; }
EOF
cat >"$work/include/fx/Partial.h" <<'EOF'
#pragma once
inline std::size_t partial(const std::string& s) { return s.size(); }
EOF

# In one batch, the second source compiles: the first brought <string> in.
if ! cmake -S "$work" -B "$work/batches" -DCMAKE_UNITY_BUILD=ON >"$work/batches.log" 2>&1 ||
  ! cmake --build "$work/batches" >>"$work/batches.log" 2>&1; then
  cat "$work/batches.log"
  fail "the fixture does not build in one batch"
fi

bash "$work/scripts/compile-alone.sh" src >"$work/out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "exit status $status with two that do not compile on their own, expected 1"
named=$(sed -n '/^does not compile on its own:$/,$p' "$work/out")
for path in src/Second.cpp include/fx/Partial.h; do
  grep -qx "  $path" <<<"$named" || fail "$path not named"
done
for path in src/First.cpp src/Quoted.cpp include/fx/Whole.h; do
  if grep -qx "  $path" <<<"$named"; then fail "$path named, though it compiles on its own"; fi
done
# Each compiler words the message its own way; both begin it with the place and "error".
grep -Eq 'Second\.cpp:[0-9]+:[0-9]+: (fatal )?error' "$work/out" ||
  fail "the compiler's message about src/Second.cpp is not shown"

sed -i '1i #include <string>' "$work/src/Second.cpp"
sed -i '/#pragma once/a #include <cstddef>\n#include <string>' "$work/include/fx/Partial.h"
bash "$work/scripts/compile-alone.sh" src >"$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "exit status $status once each includes what it uses, expected 0"
grep -qx "compiled on its own: each of 3 sources and 2 exported headers" "$work/out" || fail "no count of what compiled"

if [ "$failures" -ne 0 ]; then
  echo "--- last output of compile-alone.sh:"
  cat "$work/out"
  exit 1
fi
echo "compile-alone.sh names each source and header that does not compile on its own"
