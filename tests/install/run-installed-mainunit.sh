#!/bin/sh
# Starts an installed MainUnit program on a fresh folder (the local link on a port the system
# picks, no web site, no MainUnit link: no fixed port), waits for its ready line, runs the command
# given after the folder (if any) with the MainUnit's local port in KVA_MAINUNIT_PORT, stops the
# program with SIGTERM and prints its standard output and error. Exit status: the command's when it
# failed, else the program's.
# Arguments: the program, the folder (made here), the command and its arguments.
set -eu
program=$1
dir=$2
shift 2
mkdir -p "$dir"
printf '[InternalCommunication]\nPort=0\n[ExternalCommunication]\nEnabled=false\n[WebServer]\nEnabled=false\n' \
  >"$dir/mu.ini"
mkfifo "$dir/stdout"
"$program" -cfg "$dir" -dp "$dir/" >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
exec 3<"$dir/stdout"
commandStatus=0
while IFS= read -r line <&3; do
  echo "$line"
  case "$line" in
    *" ready: "*)
      if [ $# -gt 0 ]; then
        port=${line#*local services 127.0.0.1:}
        KVA_MAINUNIT_PORT=${port%%,*} "$@" || commandStatus=$?
      fi
      kill -TERM "$pid"
      break ;;
  esac
done
cat <&3
status=0
wait "$pid" || status=$?
cat "$dir/stderr" >&2
[ "$commandStatus" -ne 0 ] && exit "$commandStatus"
exit "$status"
