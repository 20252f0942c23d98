#!/usr/bin/env bash
# scripts/deps.sh for a user who is not root and has no sudo: it names the missing packages and the
# one apt-get line to ask for, exits 3 and installs nothing; with nothing missing it says nothing.
# The tools it asks (id, dpkg-query, apt-cache, apt-get) are stand-ins on a PATH without sudo.
# Argument: the source folder.
set -u
deps=$1/scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
for tool in grep sed head cut; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
printf '#!/bin/sh\necho "$*" >>%s/apt-get.calls\n' "$work" >"$bin/apt-get"
printf '#!/bin/sh\necho clang\necho "  Depends: clang-16"\n' >"$bin/apt-cache"
chmod +x "$bin"/*
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs deps.sh with the arguments, dpkg-query answering "installed" for none (or every) package.
run() {
  local installed=$1
  shift
  if [ "$installed" = all ]; then
    printf '#!/bin/sh\necho "install ok installed"\n' >"$bin/dpkg-query"
  else
    printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
  fi
  chmod +x "$bin/dpkg-query"
  PATH=$bin /bin/bash "$deps" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

build="cmake ninja-build clang pkg-config libssl-dev uuid-dev libcpp-httplib-dev"
tests="g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev chromium libclang-rt-16-dev"
for case in "none|$build" "none --test|$build $tests"; do
  args=${case%%|*}
  wanted=${case#*|}
  run $args
  [ "$status" -eq 3 ] || fail "$args: exit status $status, not 3"
  grep -qxF "$deps: missing packages: $wanted" "$work/err" || fail "$args: the missing packages are not named"
  grep -qxF "  apt-get install $wanted" "$work/err" || fail "$args: no apt-get line to ask for"
  [ "$(grep -c 'apt-get install' "$work/err")" -eq 1 ] || fail "$args: not one apt-get line"
  [ ! -s "$work/out" ] || fail "$args: printed on stdout"
  [ ! -e "$work/apt-get.calls" ] || fail "$args: ran apt-get $(cat "$work/apt-get.calls")"
  cat "$work/err"
done

run all --test
[ "$status" -eq 0 ] || fail "all installed: exit status $status"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "all installed: printed $(cat "$work/out" "$work/err")"
[ ! -e "$work/apt-get.calls" ] || fail "all installed: ran apt-get"
exit $((failures > 0))
