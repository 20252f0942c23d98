#!/bin/sh
# Starts an installed MainUnit program on a fresh folder (the local link on a port the system
# picks, no web site, no MainUnit link: no fixed port), waits for its ready line, stops it with
# SIGTERM and prints its standard output and error. Exit status: the program's.
# Arguments: the program, the folder (made here).
set -eu
program=$1
dir=$2
mkdir -p "$dir"
printf '[InternalCommunication]\nPort=0\n[ExternalCommunication]\nEnabled=false\n[WebServer]\nEnabled=false\n' \
  >"$dir/mu.ini"
mkfifo "$dir/stdout"
"$program" -cfg "$dir" -dp "$dir/" >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
exec 3<"$dir/stdout"
while IFS= read -r line <&3; do
  echo "$line"
  case "$line" in
    *" ready: "*) kill -TERM "$pid"; break ;;
  esac
done
cat <&3
status=0
wait "$pid" || status=$?
cat "$dir/stderr" >&2
exit "$status"
