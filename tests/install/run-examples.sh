#!/bin/sh
# Runs the examples against the MainUnit whose local port KVA_MAINUNIT_PORT names (written into the
# "sv.ini" of each service's folder before its first start, as a user would): the subscriber
# first (its filter names a writer that is not there yet), then the writer; the subscriber has to
# receive three changes of the writer's object, then the writer is stopped with SIGTERM. Then the
# further service program, when one is given, runs to its end. Prints what each printed. Exit
# status: 0 when each ended with 0.
# Arguments: the folder of the built examples, a data folder for the services (made here), a
# further service program (optional).
set -u
bin=$1
data=$2
further=${3:-}
for service in kva-writer kva-subscriber ${further:+$(basename "$further")}; do
  mkdir -p "$data/$service"
  printf '[InternalCommunication]\nPort=%s\n' "$KVA_MAINUNIT_PORT" >"$data/$service/sv.ini"
done
common="-dp $data -seconds 120"
"$bin/kva-subscriber" $common -changes 3 >"$data/subscriber.out" 2>&1 &
subscriber=$!
"$bin/kva-writer" $common >"$data/writer.out" 2>&1 &
writer=$!
subscriberStatus=0
wait "$subscriber" || subscriberStatus=$?
kill -TERM "$writer" 2>/dev/null
writerStatus=0
wait "$writer" || writerStatus=$?
echo "subscriber (status $subscriberStatus):"
cat "$data/subscriber.out"
echo "writer (status $writerStatus):"
cat "$data/writer.out"
furtherStatus=0
if [ -n "$further" ]; then
  "$further" -dp "$data" >"$data/further.out" 2>&1 || furtherStatus=$?
  echo "$(basename "$further") (status $furtherStatus):"
  cat "$data/further.out"
fi
[ "$subscriberStatus" -eq 0 ] && [ "$writerStatus" -eq 0 ] && [ "$furtherStatus" -eq 0 ]
