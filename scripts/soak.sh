#!/usr/bin/env bash
# A soak of one system on this computer, with faults, and a check of what every subscriber received.
#
#   scripts/soak.sh [build folder] [minutes]      (defaults: build/release, 5)
#
# Three MainUnits of one system (MainUnit links on 127.0.0.2, .3 and .4, heartbeats to
# 127.255.255.255, each with its own ports and data folder, history and backups on), three private
# writers (one per MainUnit, 10 objects, 50 changes/s), two writers of public objects (MainUnits 1
# and 3, 5 objects, 10 changes/s), three subscribers (one per MainUnit) that want every object:
# a subscribed filter per private writer, handed to that writer, and one over the public type.
# The programs are the build's KessVaroMainUnit and KessVaroSoak (apps/KessVaroSoak). After the
# start, one fault per phase: a MainUnit killed and started again, a subscriber and a writer killed
# and started again, a MainUnit and a writer stopped for 20 s, everything stopped and started again.
# Each phase lasts about the same, the whole run the minutes given (each phase at least settle +
# deadline + 10 s). Then the writers and subscribers stop, a probe asks each MainUnit for the
# public objects, and "KessVaroSoak check" prints the summary: its exit status is the script's (0
# all held, 1 an assertion failed, 2 the soak could not run). Failures name the phase, the
# subscriber and the writer.
#
# Environment: SOAK_FOLDER (default <build>/soak, emptied first; everything is left there for a
# look afterwards), SOAK_SETTLE (s after a fault from which changes must arrive, default 10),
# SOAK_DEADLINE (s within which a change must arrive, default 5), SOAK_PORT_BASE (first of the
# ports taken, default a free range above 20000).
set -uo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" 2>/dev/null && pwd)" || { echo "no build folder ${1:-$root/build/release}" >&2; exit 2; }
minutes="${2:-5}"
settle="${SOAK_SETTLE:-10}"
deadline="${SOAK_DEADLINE:-5}"
bin="$build/bin"

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target KessVaroMainUnit KessVaroSoak KessVaroMetadata >/dev/null || exit 2
fi
for program in KessVaroMainUnit KessVaroSoak; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build the targets KessVaroMainUnit KessVaroSoak KessVaroMetadata" >&2; exit 2; }
done

work="${SOAK_FOLDER:-$build/soak}"
# Only a folder of an earlier soak is emptied.
if [ -d "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -f "$work/timeline.txt" ]; then
  echo "$work is not empty and holds no earlier soak: name another with SOAK_FOLDER" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/logs" "$work/services" "$work/probes"
timeline="$work/timeline.txt"
: >"$timeline"

# Ports: MainUnit i takes base+10i (its services), +1 (MainUnit link), +2 (status pages); all
# share the heartbeat port base+5.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
base="${SOAK_PORT_BASE:-}"
if [ -z "$base" ]; then
  for try in $(seq 0 50); do
    base=$(( 20000 + (($$ + try * 7919) % 400) * 100 ))
    ok=1
    for p in $(seq "$base" $((base + 40))); do port_free "$p" || { ok=0; break; }; done
    [ "$ok" = 1 ] && break
  done
fi
local_port() { echo $((base + 10 * $1)); }

id() { printf '50a50000-0000-4000-8000-0000000000%s' "$1"; }
declare -A SID=([W1]=$(id 11) [W2]=$(id 12) [W3]=$(id 13) [P1]=$(id 21) [P2]=$(id 22)
                [S1]=$(id 31) [S2]=$(id 32) [S3]=$(id 33))
declare -A ROLE=([W1]=writer [W2]=writer [W3]=writer [P1]=public [P2]=public
                 [S1]=subscriber [S2]=subscriber [S3]=subscriber)
declare -A HOME_MU=([W1]=1 [W2]=2 [W3]=3 [P1]=1 [P2]=3 [S1]=1 [S2]=2 [S3]=3)
services=(W1 W2 W3 P1 P2 S1 S2 S3)
writers="$(id 11),$(id 12),$(id 13)"
history_filter=$(id f1)
declare -A PID

now() { date +%s%3N; }
mark() { echo "$(now) $*" >>"$timeline"; }
say() { echo "soak: $*"; }

# ------------------------------------------------------------------ processes

alive() { [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

mu_command() {
  local dir="$work/mu$1"
  KVA_MU_DATA_DIR="$dir/data" exec "$bin/KessVaroMainUnit" -cfg "$dir" -dp "$dir/data/"
}

# Starts MainUnit $1 and waits for its ready line.
start_mu() {
  local dir="$work/mu$1"
  mu_command "$1" >>"$dir/stdout.txt" 2>>"$dir/stderr.txt" &
  PID[mu$1]=$!
}
wait_ready() {
  local dir="$work/mu$1" want="$2" waited=0
  while [ "$(grep -c ' ready: ' "$dir/stdout.txt" 2>/dev/null)" -lt "$want" ]; do
    if ! alive "${PID[mu$1]}" || [ $waited -ge 600 ]; then
      say "MainUnit $1 did not start; see $dir/stderr.txt"
      tail -5 "$dir/stderr.txt" >&2
      stop_all
      exit 2
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}
start_mus() {
  local i counts=()
  for i in "$@"; do counts[$i]=$(( $(grep -c ' ready: ' "$work/mu$i/stdout.txt" 2>/dev/null) + 1 )); start_mu "$i"; done
  for i in "$@"; do wait_ready "$i" "${counts[$i]}"; done
}

service_command() {
  local name="$1" extra=()
  case "${ROLE[$name]}" in
    writer) extra=(-objects 10 -rate 50) ;;
    public) extra=(-objects 5 -rate 10) ;;
    subscriber) extra=(-writers "$writers") ;;
  esac
  exec "$bin/KessVaroSoak" "${ROLE[$name]}" -port "$(local_port "${HOME_MU[$name]}")" -mu "${HOME_MU[$name]}" \
    -dp "$work/services" -sname "$name" -sid "${SID[$name]}" -rp "$bin" -events "$work/logs/$name.events" "${extra[@]}"
}
start_service() {
  service_command "$1" >>"$work/logs/$1.out" 2>&1 &
  PID[$1]=$!
}

# Asks the processes to stop, all at once, and waits for them; one that does not end within 20 s
# hung and is killed.
stop() {
  local name waited
  for name in "$@"; do [ -n "${PID[$name]:-}" ] && kill -TERM "${PID[$name]}" 2>/dev/null; done
  for name in "$@"; do
    [ -n "${PID[$name]:-}" ] || continue
    waited=0
    while alive "${PID[$name]}" && [ $waited -lt 200 ]; do sleep 0.1; waited=$((waited + 1)); done
    if alive "${PID[$name]}"; then
      mark hung "$name"
      kill -KILL "${PID[$name]}" 2>/dev/null
    fi
    wait "${PID[$name]}" 2>/dev/null
    unset "PID[$name]"
  done
}
stop_all() { stop "${services[@]}"; stop mu1 mu2 mu3; }
kill_now() { kill -KILL "${PID[$1]}" 2>/dev/null; wait "${PID[$1]}" 2>/dev/null; unset "PID[$1]"; }
trap 'stop_all; exit 2' INT TERM

# A process that ended by itself is noted and started again.
check_alive() {
  local name status
  for name in "${!PID[@]}"; do
    alive "${PID[$name]}" && continue
    wait "${PID[$name]}" 2>/dev/null
    status=$?
    mark died "$name (exit status $status)"
    say "$name ended by itself (exit status $status); started again"
    case "$name" in
      mu*) start_mus "${name#mu}" ;;
      *) start_service "$name" ;;
    esac
  done
}

# ------------------------------------------------------------------ set-up

mu_ini() {
  local i=$1 system=$2
  mkdir -p "$work/mu$i/data" "$work/mu$i/backup"
  cat >"$work/mu$i/mu.ini" <<INI
[MU-General]
Name=soak-mu$i
SystemID=$system
[InternalCommunication]
Port=$(local_port "$i")
[ExternalCommunication]
Enabled=true
Listen=127.0.0.$((i + 1)):$((base + 10 * i + 1))
BroadcastIP=127.255.255.255
BroadcastPort=$((base + 5))
[WebServer]
Listen=127.0.0.1:$((base + 10 * i + 2))
[History]
Enabled=true
[Backup]
Enabled=true
Period=60
Count=2
Path=$work/mu$i/backup
[Logging]
Enabled=true
Level=20
LevelFile=20
INI
}

say "folder $work, ports $base-$((base + 40)), $minutes minutes"
# The first MainUnit makes the system; the others join it.
mu_ini 1 ""
start_mus 1
system=$(sed -n 's/.* ready: system \([0-9a-f-]*\),.*/\1/p' "$work/mu1/stdout.txt" | head -1)
[ -n "$system" ] || { say "no SystemID in the first MainUnit's ready line"; stop_all; exit 2; }
mu_ini 2 "$system"
mu_ini 3 "$system"
start_mus 2 3

# Each MainUnit's history filter, made through a service of that MainUnit as the README says,
# then named in its "mu.ini" while it is stopped.
for i in 1 2 3; do
  if ! timeout 120 "$bin/KessVaroSoak" histfilter -port "$(local_port "$i")" -mu "$i" -dp "$work/services" -sname "H$i" \
       -sid "$(id 4$i)" -rp "$bin" -filter "$history_filter" -seconds 60 >>"$work/logs/H$i.out" 2>&1; then
    say "the history filter of MainUnit $i was not made; see $work/logs/H$i.out"
    stop_all
    exit 2
  fi
done
stop mu1 mu2 mu3
for i in 1 2 3; do
  sed -i "/^\[History\]/,/^\[/ s/^Filter=.*/Filter=$history_filter;/" "$work/mu$i/mu.ini"
  grep -q "^Filter=$history_filter;" "$work/mu$i/mu.ini" || { say "no [History] Filter key in $work/mu$i/mu.ini"; exit 2; }
done

# ------------------------------------------------------------------ the phases

phases=7
overhead=75  # the set-up, the faults themselves (two stops of 20 s, two restarts) and the end
window=$(( (minutes * 60 - overhead) / phases ))
least=$(( settle + deadline + 10 ))
[ "$window" -lt "$least" ] && window=$least
pause() { sleep "$window"; check_alive; }

mark fault start
start_mus 1 2 3
for s in "${services[@]}"; do start_service "$s"; done
mark resumed
say "phase 1: start"
pause

say "phase 2: MainUnit 2 killed and started again"
mark fault kill MainUnit 2
kill_now mu2
start_mus 2
mark resumed
pause

say "phase 3: subscriber S3 killed and started again"
mark fault kill subscriber S3
kill_now S3
start_service S3
mark resumed
pause

say "phase 4: writer W1 killed and started again"
mark fault kill writer W1
kill_now W1
start_service W1
mark resumed
pause

say "phase 5: MainUnit 3 stopped for 20 s"
mark fault stop MainUnit 3 for 20 s
kill -STOP "${PID[mu3]}"
sleep 20
kill -CONT "${PID[mu3]}"
mark resumed
pause

say "phase 6: writer W2 stopped for 20 s"
mark fault stop writer W2 for 20 s
kill -STOP "${PID[W2]}"
sleep 20
kill -CONT "${PID[W2]}"
mark resumed
pause

say "phase 7: everything stopped and started again"
mark fault restart everything
stop_all
start_mus 1 2 3
for s in "${services[@]}"; do start_service "$s"; done
mark resumed
pause

# ------------------------------------------------------------------ the end

mark end
stop "${services[@]}"
sleep 3
for i in 1 2 3; do
  timeout 60 "$bin/KessVaroSoak" probe -port "$(local_port "$i")" -mu "$i" -dp "$work/probes" -sname "probe$i" \
    -sid "$(id 5$i)" -rp "$bin" -objects 10 -seconds 20 >"$work/probe-mu$i.txt" 2>>"$work/logs/probe$i.out"
done
stop mu1 mu2 mu3
"$bin/KessVaroSoak" check "$work" -settle "$settle" -deadline "$deadline"
status=$?
say "everything the soak wrote is in $work"
exit $status
