#!/usr/bin/env bash
# app: the program itself (TarnholdDisk, headless, one storage account)
# beside `rclone mount --vfs-cache-mode full` of the same local service:
# how fast each start mounts its drive, what it holds in memory once it
# mounted, and how often it wakes the processor while nothing happens.
#   ratio app.start_to_mount.time   ours / rclone's: from the start of the
#                                   process until the drive is a mount point
#                                   (median of the rounds; lower is better)
#   ratio app.rss.fresh             ours / rclone's: resident memory (VmRSS)
#                                   a few seconds after the mount, fresh start
#                                   with an empty store (median of the rounds)
#   ratio app.idle.wakeups          ours, a count per second (not a ratio: the
#                                   target is an absolute one): the context
#                                   switches of all threads (voluntary and not,
#                                   /proc/PID/task/*/status) over APP_IDLE
#                                   seconds of a mounted, idle client
#   ratio app.idle.wakeups.vs_rclone  the same, ours / rclone's
#   ratio app.start_to_mount.records.time  ours with APP_RECORDS records in
#                                   its store (a folder of that many files on
#                                   the service, listed once before) / rclone's
#                                   start (which lists nothing before it mounts)
#
#   scripts/bench peer            (or: BUILD=build bash bench/peer/app.sh)
# Settings (environment):
#   APP_ROUNDS=3     starts of each program (every start a fresh store)
#   APP_IDLE=30      seconds of each idle count (in the last round)
#   APP_RECORDS=100000  records of the large store (0 leaves that row out)
#   APP_SETTLE=3     seconds after the mount before memory is read; the idle
#                    count starts APP_QUIET=5 seconds later (the first listing
#                    and the workers' idle notices are over by then)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${BUILD:-$here/../../build}
ROUNDS=${APP_ROUNDS:-3}
IDLE=${APP_IDLE:-30}
SETTLE=${APP_SETTLE:-3}
QUIET=${APP_QUIET:-5}
RECORDS=${APP_RECORDS:-100000}
say() { echo "app: $*"; }

for tool in rclone fusermount3 curl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "skipped: $tool is not installed"
    exit 0
  fi
done
for prog in TarnholdDisk tarnholdctl tarnhold-service; do
  if [ ! -x "$BUILD/bin/$prog" ]; then
    say "skipped: $BUILD/bin/$prog was not built"
    exit 0
  fi
done
[ -w /dev/fuse ] || { say "skipped: /dev/fuse is not usable here"; exit 0; }

root=$(mktemp -d "${TMPDIR:-/tmp}/bench-app.XXXXXX") || exit 1
SERVICE_PID="" APP_PID="" RCLONE_PID=""
cleanup() {
  for pid in $APP_PID $RCLONE_PID; do kill "$pid" 2>/dev/null; done
  for m in "$root"/mnt/* "$root/rclone-mnt"; do
    mountpoint -q "$m" 2>/dev/null && fusermount3 -uz "$m" 2>/dev/null
  done
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

now() { local t=$EPOCHREALTIME; echo "${t/[.,]/}"; }  # microseconds
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss_mib() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
# Context switches of every thread of the process so far.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'; }
wakeups_per_second() {  # pid seconds
  local a b
  a=$(switches "$1")
  sleep "$2"
  b=$(switches "$1")
  awk -v a="$a" -v b="$b" -v s="$2" 'BEGIN { printf "%.2f", (b - a) / s }'
}
# Waits (polling every 10 ms, at most 30 s) until the folder is a mount point.
wait_mounted() {  # folder pid
  local i
  for i in $(seq 3000); do
    grep -q " $1 fuse" /proc/self/mounts && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# ---- the service, with one user for each client -------------------------------
mkdir -p "$root"/{home,data,run,config,cache,tmp,docs,svc,mnt}
chmod 700 "$root/run"
printf 'bench@example.com:bench-pass\nrclone:rclone-pass\n' >"$root/users"
chmod 600 "$root/users"
"$BUILD/bin/tarnhold-service" --data "$root/svc" --listen 127.0.0.1:0 --user-file "$root/users" --admin \
  >"$root/service.out" 2>"$root/service.err" &
SERVICE_PID=$!
for _ in $(seq 200); do [ -s "$root/service.out" ] && break; sleep 0.05; done
url=$(head -n 1 "$root/service.out")
[ -n "$url" ] || { say "the service did not start: $(tail -n 3 "$root/service.err")"; exit 1; }
hostport=${url#http://}
hostport=${hostport%/}

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_DOCUMENTS_DIR="$root/docs" TMPDIR="$root/tmp" TARNHOLD_HEADLESS=1 \
  TARNHOLD_INI="$root/TarnholdDisk.ini"
cat >"$TARNHOLD_INI" <<EOF
[ClientInfo]
UseSSL=false
[ServerInfo]
StorageWebdavHost=$hostport
NotifyUrl=$url
NodeWebdavUrl=$url
SharedFolderWebdavUrl=$url
[ServiceInfo]
NodeLookupUrl=${url}xn/xnode/api/getegid.jsp
[UpdateServerInfo]
[DriveInfo]
MountRoot=$root/mnt
EOF

declare -A START RSS WAKE START_MANY RSS_MANY

# ---- ours -----------------------------------------------------------------------
for r in $(seq "$ROUNDS"); do
  rm -rf "$XDG_DATA_HOME/Brantel"
  if ! echo bench-pass | "$BUILD/bin/tarnholdctl" account add --kind storage --user bench@example.com --drive K \
    >"$root/ctl.out" 2>&1; then
    say "the account could not be set up: $(cat "$root/ctl.out")"
    exit 1
  fi
  t=$(now)
  "$BUILD/bin/TarnholdDisk" >"$root/app.out" 2>"$root/app.err" &
  APP_PID=$!
  if ! wait_mounted "$root/mnt/K" "$APP_PID"; then
    say "the drive did not mount: $(tail -n 3 "$root/app.err")"
    exit 1
  fi
  START[ours/$r]=$(since "$t")
  sleep "$SETTLE"
  RSS[ours/$r]=$(rss_mib "$APP_PID")
  [ "$r" = "$ROUNDS" ] && sleep "$QUIET" && WAKE[ours]=$(wakeups_per_second "$APP_PID" "$IDLE")
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  mountpoint -q "$root/mnt/K" && fusermount3 -uz "$root/mnt/K"
done

# ---- ours, with a large store ---------------------------------------------------
# A folder of RECORDS files on the service, listed once into the store; then
# each start rebuilds its memory copy of the store before it serves.
start_app() {  # folder to wait for
  "$BUILD/bin/TarnholdDisk" >"$root/app.out" 2>"$root/app.err" &
  APP_PID=$!
  wait_mounted "$root/mnt/K" "$APP_PID"
}
stop_app() {
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  mountpoint -q "$root/mnt/K" && fusermount3 -uz "$root/mnt/K"
}
if [ "$RECORDS" -gt 0 ]; then
  curl -s -f -o /dev/null -X POST "${url}_admin/ops" \
    -d "{\"user\":\"bench@example.com\",\"op\":\"mkdir\",\"path\":\"/many\"}" &&
    curl -s -f -o /dev/null -X POST "${url}_admin/ops" \
      -d "{\"user\":\"bench@example.com\",\"op\":\"fill\",\"path\":\"/many/d\",\"count\":$RECORDS}" ||
    { say "the service did not make the folder of $RECORDS files"; exit 1; }
  start_app || { say "the drive did not mount: $(tail -n 3 "$root/app.err")"; exit 1; }
  listed=0
  for _ in $(seq 600); do
    [ "$(ls -U1 "$root/mnt/K/many/d" 2>/dev/null | wc -l)" -ge "$RECORDS" ] && { listed=1; break; }
    sleep 0.5
  done
  stop_app
  [ "$listed" = 1 ] || { say "the drive did not list the $RECORDS files within 300 s"; exit 1; }
  for r in $(seq "$ROUNDS"); do
    t=$(now)
    start_app || { say "the drive did not mount: $(tail -n 3 "$root/app.err")"; exit 1; }
    START_MANY[ours/$r]=$(since "$t")
    sleep "$SETTLE"
    RSS_MANY[ours/$r]=$(rss_mib "$APP_PID")
    stop_app
  done
fi

# ---- rclone ---------------------------------------------------------------------
mkdir -p "$root/rclone-mnt"
: >"$root/rclone.conf"
pass=$(rclone obscure rclone-pass)
for r in $(seq "$ROUNDS"); do
  rm -rf "$root/rclone-cache"
  t=$(now)
  RCLONE_CONFIG_PEER_TYPE=webdav RCLONE_CONFIG_PEER_URL="${url}zovoda/webdav" RCLONE_CONFIG_PEER_VENDOR=other \
    RCLONE_CONFIG_PEER_USER=rclone RCLONE_CONFIG_PEER_PASS="$pass" \
    rclone mount peer: "$root/rclone-mnt" --config "$root/rclone.conf" --vfs-cache-mode full \
    --cache-dir "$root/rclone-cache" --log-file "$root/rclone.log" &
  RCLONE_PID=$!
  if ! wait_mounted "$root/rclone-mnt" "$RCLONE_PID"; then
    say "rclone did not mount: $(tail -n 3 "$root/rclone.log")"
    exit 1
  fi
  START[rclone/$r]=$(since "$t")
  sleep "$SETTLE"
  RSS[rclone/$r]=$(rss_mib "$RCLONE_PID")
  [ "$r" = "$ROUNDS" ] && sleep "$QUIET" && WAKE[rclone]=$(wakeups_per_second "$RCLONE_PID" "$IDLE")
  fusermount3 -u "$root/rclone-mnt" 2>/dev/null || fusermount3 -uz "$root/rclone-mnt"
  kill "$RCLONE_PID" 2>/dev/null
  wait "$RCLONE_PID" 2>/dev/null
  RCLONE_PID=""
done

# ---- report ---------------------------------------------------------------------
say "$(rclone version 2>/dev/null | head -n 1); $ROUNDS starts each; idle count over $IDLE s; load $(cut -d' ' -f1-3 /proc/loadavg)"
row() {  # name array unit
  local -n a=$1
  local ours=() theirs=() r
  for r in $(seq "$ROUNDS"); do ours+=("${a[ours/$r]}"); theirs+=("${a[rclone/$r]}"); done
  local mo mr
  mo=$(median "${ours[@]}")
  mr=$(median "${theirs[@]}")
  printf '%-22s ours %-24s rclone %-24s (%s)\n' "$2" "${ours[*]}" "${theirs[*]}" "$3" >&2
  awk -v a="$mo" -v b="$mr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}
start_ratio=$(row START start_to_mount s)
if [ "$RECORDS" -gt 0 ]; then
  for r in $(seq "$ROUNDS"); do START_MANY[rclone/$r]=${START[rclone/$r]}; RSS_MANY[rclone/$r]=${RSS[rclone/$r]}; done
  many_ratio=$(row START_MANY "start_to_mount ($RECORDS)" s)
  row RSS_MANY "rss ($RECORDS records)" MiB >/dev/null
fi
rss_ratio=$(row RSS rss.fresh MiB)
printf '%-22s ours %-24s rclone %-24s (%s)\n' "idle.wakeups" "${WAKE[ours]}" "${WAKE[rclone]}" "per second" >&2
echo "ratio app.start_to_mount.time $start_ratio"
echo "ratio app.rss.fresh $rss_ratio"
[ "$RECORDS" -gt 0 ] && echo "ratio app.start_to_mount.records.time $many_ratio"
echo "ratio app.idle.wakeups ${WAKE[ours]}"
echo "ratio app.idle.wakeups.vs_rclone $(awk -v a="${WAKE[ours]}" -v b="${WAKE[rclone]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
