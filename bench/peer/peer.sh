#!/usr/bin/env bash
# peer: the drive side by side with `rclone mount --vfs-cache-mode full`, its
# nearest peer, both on the same local service in one run. The same work is
# done on both mounts in paired rounds (ours first in odd rounds, rclone first
# in even ones) and each row prints
#   ratio peer.<work>.vs_rclone.time  ours / rclone's (medians; lower is better,
#                                     below 1 the drive is ahead)
# Rows: cold (first read of a large file that is only on the service), reread
# (its second read), write (dd with fsync), upload (from the start of that dd
# until the service holds the whole file), create (PEER_FILES empty files),
# create_sync (until the service holds them all), untar (a tar of a small git
# work tree), git_status_first, git_status, grep (grep -r in it), fill100k (a
# folder of PEER_FILL empty files made on the service at once, until the mount
# lists every one), ls_first and ls (ls -l of that folder, first and warm).
# The fill rows come last: the drive fetches every new file of such a folder,
# which would weigh on the rows after it.
#
#   scripts/bench peer            (or: BUILD=build bash bench/peer/peer.sh)
# Settings (environment):
#   PEER_MB=256          size of the large file, MiB
#   PEER_FILL=5000       files of the fill folder (PEER_FILL=100000 for the full row)
#   PEER_FILES=200       empty files of the create row
#   PEER_TAR_FILES=300   source files in the tar (about 2.5 times as many entries with its .git)
# The defaults keep a run near five minutes on a loaded machine while the
# drive still uploads at its paced rate; the issue's sizes are PEER_MB=1024
# PEER_FILL=100000 PEER_FILES=10000 PEER_TAR_FILES=2000 (a far longer run).
#   PEER_ROUNDS=3        paired rounds per row
#   PEER_ROWS="read write create untar fill"   groups to run
#   PEER_RCLONE_ARGS=    more options for rclone mount (its defaults otherwise)
#   PEER_SERVICE_TMPFS=/dev/shm   where the service keeps its data
#   PEER_WAIT_MAX=120    longest wait for a row's result (a mount that never shows it fails), s
#   PEER_SETTLE_MAX=15   longest wait for both clients to go idle between runs, s
#   PEER_UPLOAD_PAUSE_MS=   the drive's pause before each upload ([ClientInfo]
#                        UploadPauseMs; unset: the program's default of 50 ms,
#                        which alone makes 10,000 new files take 500 s to send)
#   PEER_DROP_CACHES=0   1: drop the kernel's page caches before each cold read (root;
#                        off by default: it slows every other program on the machine)
# Both clients keep their own data (our store and cache, rclone's cache) in
# the same temporary folder on disk; each works as its own user of the
# service, with the same data made for both, so that neither client sees (and
# works on) what the other one writes.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$here/$(basename "${BASH_SOURCE[0]}")"

MB=${PEER_MB:-256}
FILL=${PEER_FILL:-5000}
FILES=${PEER_FILES:-200}
TAR_FILES=${PEER_TAR_FILES:-300}
ROUNDS=${PEER_ROUNDS:-3}
ROWS=${PEER_ROWS:-"read write create untar fill"}
WAIT_MAX=${PEER_WAIT_MAX:-120}
SETTLE_MAX=${PEER_SETTLE_MAX:-15}
RCLONE_USER=rclone
RCLONE_PASSWORD=rclone-bench-pw

say() { echo "${SAY_PREFIX:-peer}: $*"; }
wants() { [[ " $ROWS " == *" $1 "* ]]; }

# ---- outside: check the tools, then run the rest beside the service and drive ----

# Ends the run with one line when rclone, FUSE or the built peer_env (in
# the build folder $1) is missing; the WAN benchmark uses it too.
require_peer_tools() {
  if ! command -v rclone >/dev/null 2>&1; then
    say "skipped: rclone is not installed (Debian package rclone; scripts/setup installs it)"
    exit 0
  fi
  if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null 2>&1; then
    say "skipped: FUSE (/dev/fuse, fusermount3) is not usable here"
    exit 0
  fi
  if [ ! -x "$1/bin/peer_env" ]; then
    say "skipped: $1/bin/peer_env was not built"
    exit 0
  fi
}

outer() {
  local build=${BUILD:-$here/../../build}
  require_peer_tools "$build"
  local data
  data=$(mktemp -d "${PEER_SERVICE_TMPFS:-/dev/shm}/peer-service.XXXXXX") || exit 1
  trap 'rm -rf "$data"' EXIT
  local status=0 pause=()
  [ -n "${PEER_UPLOAD_PAUSE_MS:-}" ] && pause=(--upload-pause-ms "$PEER_UPLOAD_PAUSE_MS")
  "$build/bin/peer_env" --service-data "$data" "${pause[@]}" --setup "bash $(printf %q "$script") setup" -- bash "$script" run ||
    status=$?
  exit "$status"
}

# ---- the service ----------------------------------------------------------------

declare -A USER_OF PASS_OF MOUNT_OF
USER_OF=([ours]=${PEER_USER:-} [rclone]=$RCLONE_USER)
PASS_OF=([ours]=${PEER_PASSWORD:-} [rclone]=$RCLONE_PASSWORD)

# A change made on the service (admin API), as another device of that user.
op() {  # user json-members
  curl -s -f -o /dev/null -X POST "${PEER_URL}_admin/ops" -d "{\"user\":\"$1\",$2}"
}

dav() {  # side method path [curl options...]
  local side=$1 method=$2 path=$3
  shift 3
  curl -s -u "${USER_OF[$side]}:${PASS_OF[$side]}" -X "$method" "$@" "${PEER_DAV}${path}"
}

# The size the service holds for a file (empty when it has none).
service_size() {  # side path
  dav "$1" PROPFIND "$2" -H 'Depth: 0' | sed -n 's/.*<D:getcontentlength>\([0-9]*\)<.*/\1/p'
}

# Entries the service lists in a folder.
service_count() {  # side folder
  local n
  n=$(dav "$1" PROPFIND "$2/" -H 'Depth: 1' | grep -o '<D:response>' | wc -l)
  echo $((n > 0 ? n - 1 : 0))
}

# ---- set-up: the same data for both users, before the client starts ------------

setup() {
  set -e
  curl -s -f -o /dev/null -X POST "${PEER_URL}_admin/users" -d "{\"name\":\"$RCLONE_USER\",\"password\":\"$RCLONE_PASSWORD\"}"
  local r u pids=()
  for u in "${USER_OF[ours]}" "$RCLONE_USER"; do
    (
      for d in cold w c u fill; do op "$u" "\"op\":\"mkdir\",\"path\":\"/$d\""; done
      for r in $(seq "$ROUNDS"); do op "$u" "\"op\":\"mkdir\",\"path\":\"/fill/$r\""; done
      if wants read; then
        for r in $(seq "$ROUNDS"); do op "$u" "\"op\":\"upload\",\"path\":\"/cold/r$r.bin\",\"size\":$((MB << 20))"; done
      fi
    ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  if wants write; then head -c $((MB << 20)) /dev/urandom >"$PEER_SCRATCH/src.bin"; fi
  if wants untar; then make_tar; fi
}

# A small git work tree of TAR_FILES source files (every 37th line holds the
# word grep looks for), committed, and packed as a tar with its .git.
make_tar() {
  local src="$PEER_SCRATCH/tree"
  mkdir -p "$src"
  local d
  for d in $(seq 0 $(((TAR_FILES - 1) / 25))); do mkdir -p "$src/$(printf 'd%03d' "$d")"; done
  awk -v n="$TAR_FILES" -v root="$src" 'BEGIN {
    srand(7)
    for (i = 0; i < n; i++) {
      f = sprintf("%s/d%03d/f%04d.c", root, int(i / 25), i)
      lines = 20 + int(rand() * 80)
      for (l = 0; l < lines; l++) printf "line %d of file %d: %s\n", l, i, (l % 37 == 0 ? "needle" : "hay") > f
      close(f)
    }
  }'
  (
    cd "$src"
    export GIT_CONFIG_NOSYSTEM=1
    git init -q . && git add -A && git -c user.name=bench -c user.email=bench@localhost commit -q -m tree
  )
  tar -C "$src" -cf "$PEER_SCRATCH/tree.tar" .
  grep -r needle "$src" --exclude-dir=.git | wc -l >"$PEER_SCRATCH/tree.needles"
  rm -rf "$src"
}

# ---- measuring ------------------------------------------------------------------

now() { local t=$EPOCHREALTIME; echo "${t/[.,]/}"; }  # microseconds
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'; }

declare -A TIME    # row/side/round -> seconds
declare -A LOAD    # row -> load averages seen
ROW_ORDER=()
FAILED=()

record() {  # row side round seconds
  [[ " ${ROW_ORDER[*]-} " == *" $1 "* ]] || ROW_ORDER+=("$1")
  TIME[$1/$2/$3]=$4
  LOAD[$1]="${LOAD[$1]-} $(cut -d' ' -f1 /proc/loadavg)"
}

fail() {  # row side round why
  say "$1 failed on $2 (round $3): $4"
  FAILED+=("$1/$2")
  record "$1" "$2" "$3" fail
}

size_is() { [ "$(service_size "$1" "$2")" = "$3" ]; }           # side path bytes
holds_at_least() { [ "$(service_count "$1" "$2")" -ge "$3" ]; }  # side folder n
lists_at_least() { [ "$(ls -U1 "$1" 2>/dev/null | wc -l)" -ge "$2" ]; }  # folder n

# Polls cond (a command) every 0.1 s until true; false after WAIT_MAX.
wait_for() {
  local end=$(($(date +%s) + WAIT_MAX))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

cpu_ticks() {  # pid: user + system time so far, in clock ticks
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  set -- $stat
  echo $((${12} + ${13}))
}

BUSY_STARTS=0  # measurements started with a client still busy after SETTLE_MAX
# Waits until both clients went idle (under 2 % of a CPU for 1.5 s), so that
# background work of one row or side does not weigh on the next measurement.
settle() {
  local end=$(($(date +%s) + SETTLE_MAX)) quiet=0 before after
  while [ $quiet -lt 3 ]; do
    before=$(($(cpu_ticks "$PEER_CLIENT_PID") + $(cpu_ticks "$RCLONE_PID")))
    sleep 0.5
    after=$(($(cpu_ticks "$PEER_CLIENT_PID") + $(cpu_ticks "$RCLONE_PID")))
    if [ $((after - before)) -le 1 ]; then quiet=$((quiet + 1)); else quiet=0; fi
    if [ "$(date +%s)" -ge "$end" ]; then
      BUSY_STARTS=$((BUSY_STARTS + 1))
      return
    fi
  done
}

# The sides in the order of a round: ours first in odd rounds.
sides_of() { if [ $(($1 % 2)) -eq 1 ]; then echo "ours rclone"; else echo "rclone ours"; fi; }

# Root may drop the kernel's page caches before each cold read (set in run).
DROP_CACHES=0
drop_caches() {
  if [ "$DROP_CACHES" = 1 ]; then
    sync
    echo 3 2>/dev/null >/proc/sys/vm/drop_caches
  fi
}

# Bytes dd read or wrote (from its report), or empty.
dd_bytes() { sed -n 's/^\([0-9]*\) bytes.*/\1/p' "$1"; }

# ---- the rows -------------------------------------------------------------------

row_read() {  # side round
  local m=${MOUNT_OF[$1]} t bytes
  drop_caches
  t=$(now)
  dd if="$m/cold/r$2.bin" of=/dev/null bs=1M 2>"$TMPDIR/dd.err"
  local s=$(since "$t")
  bytes=$(dd_bytes "$TMPDIR/dd.err")
  if [ "$bytes" != $((MB << 20)) ]; then fail cold "$1" "$2" "read ${bytes:-nothing} bytes"; return; fi
  record cold "$1" "$2" "$s"
  t=$(now)
  dd if="$m/cold/r$2.bin" of=/dev/null bs=1M 2>"$TMPDIR/dd.err"
  s=$(since "$t")
  bytes=$(dd_bytes "$TMPDIR/dd.err")
  if [ "$bytes" != $((MB << 20)) ]; then fail reread "$1" "$2" "read ${bytes:-nothing} bytes"; return; fi
  record reread "$1" "$2" "$s"
}

row_write() {  # side round
  local m=${MOUNT_OF[$1]} t s
  t=$(now)
  if ! dd if="$PEER_SCRATCH/src.bin" of="$m/w/r$2.bin" bs=1M conv=fsync 2>"$TMPDIR/dd.err"; then
    fail write "$1" "$2" "$(tail -n 1 "$TMPDIR/dd.err")"
    return
  fi
  record write "$1" "$2" "$(since "$t")"
  local want=$((MB << 20))
  if wait_for size_is "$1" "w/r$2.bin" "$want"; then
    s=$(since "$t")
    if dav "$1" GET "w/r$2.bin" | cmp -s - "$PEER_SCRATCH/src.bin"; then
      record upload "$1" "$2" "$s"
    else
      fail upload "$1" "$2" "the service holds other bytes than were written"
    fi
  else
    fail upload "$1" "$2" "the service did not hold the file within ${WAIT_MAX} s"
  fi
  # Out of the service's tmpfs again (into the recycle bin, then for good).
  op "${USER_OF[$1]}" "\"op\":\"delete\",\"path\":\"/w/r$2.bin\"" && op "${USER_OF[$1]}" "\"op\":\"purge\",\"path\":\"/w/r$2.bin\""
}

row_fill() {  # side round
  local m=${MOUNT_OF[$1]} dir="fill/$2/d" t s
  if ! op "${USER_OF[$1]}" "\"op\":\"fill\",\"path\":\"/$dir\",\"count\":$FILL"; then
    fail fill100k "$1" "$2" "the service did not make the folder"
    return
  fi
  t=$(now)
  if ! wait_for lists_at_least "$m/$dir" "$FILL"; then
    fail fill100k "$1" "$2" "the mount did not list all $FILL files within ${WAIT_MAX} s"
    return
  fi
  record fill100k "$1" "$2" "$(since "$t")"
  local n
  t=$(now)
  n=$(ls -l "$m/$dir" | wc -l)
  s=$(since "$t")
  if [ "$n" -ne $((FILL + 1)) ]; then fail ls_first "$1" "$2" "ls -l showed $((n - 1)) of $FILL entries"; return; fi
  record ls_first "$1" "$2" "$s"
  t=$(now)
  n=$(ls -l "$m/$dir" | wc -l)
  s=$(since "$t")
  if [ "$n" -ne $((FILL + 1)) ]; then fail ls "$1" "$2" "ls -l showed $((n - 1)) of $FILL entries"; return; fi
  record ls "$1" "$2" "$s"
}

# Creates FILES empty files; records the time of the creates and, in the
# background, the time until the service holds them all (in $TMPDIR/sync.<side>).
row_create() {  # side round
  local m=${MOUNT_OF[$1]} t
  t=$(now)
  if ! (mkdir "$m/c/r$2" && cd "$m/c/r$2" && for ((i = 0; i < FILES; i++)); do : >"f$i" || exit 1; done); then
    fail create "$1" "$2" "a create failed"
    return
  fi
  record create "$1" "$2" "$(since "$t")"
  (
    if ! wait_for holds_at_least "$1" "c/r$2" "$FILES"; then
      echo "the service did not hold all $FILES files within ${WAIT_MAX} s"
    else
      local s n
      s=$(since "$t")
      n=$(service_count "$1" "c/r$2")
      if [ "$n" -eq "$FILES" ]; then echo "$s"; else echo "the service holds $n entries for $FILES files"; fi
    fi >"$TMPDIR/sync.$1"
  ) &
  SYNC_PIDS+=($!)
}

row_untar() {  # side round
  local m=${MOUNT_OF[$1]} t s dir
  dir="$m/u/r$2"
  t=$(now)
  if ! (mkdir "$dir" && tar -C "$dir" -xf "$PEER_SCRATCH/tree.tar"); then
    fail untar "$1" "$2" "tar failed"
    return
  fi
  record untar "$1" "$2" "$(since "$t")"
  local row
  for row in git_status_first git_status; do
    t=$(now)
    if ! git -C "$dir" status >/dev/null 2>"$TMPDIR/git.err"; then
      fail "$row" "$1" "$2" "$(tail -n 1 "$TMPDIR/git.err")"
      return
    fi
    record "$row" "$1" "$2" "$(since "$t")"
  done
  if [ -n "$(git -C "$dir" status --porcelain 2>&1)" ]; then
    fail git_status "$1" "$2" "the work tree is not clean after the untar"
  fi
  t=$(now)
  local n
  n=$(grep -r needle "$dir" --exclude-dir=.git | wc -l)
  s=$(since "$t")
  if [ "$n" != "$(cat "$PEER_SCRATCH/tree.needles")" ]; then fail grep "$1" "$2" "found $n lines"; return; fi
  record grep "$1" "$2" "$s"
}

# ---- inside: rclone beside our drive, the rounds, the report ----------------------

mount_rclone() {
  RCLONE_MOUNT="$PEER_SCRATCH/rclone-mnt"
  mkdir -p "$RCLONE_MOUNT"
  : >"$PEER_SCRATCH/rclone.conf"
  local pass
  pass=$(rclone obscure "$RCLONE_PASSWORD")
  # shellcheck disable=SC2086  # PEER_RCLONE_ARGS is a list of options
  RCLONE_CONFIG_PEER_TYPE=webdav RCLONE_CONFIG_PEER_URL="${PEER_DAV%/}" RCLONE_CONFIG_PEER_VENDOR=other \
    RCLONE_CONFIG_PEER_USER="$RCLONE_USER" RCLONE_CONFIG_PEER_PASS="$pass" \
    rclone mount peer: "$RCLONE_MOUNT" --config "$PEER_SCRATCH/rclone.conf" --vfs-cache-mode full \
    --cache-dir "$PEER_SCRATCH/rclone-cache" --log-file "$PEER_SCRATCH/rclone.log" ${PEER_RCLONE_ARGS:-} &
  RCLONE_PID=$!
  local i
  for i in $(seq 100); do
    mountpoint -q "$RCLONE_MOUNT" && return 0
    kill -0 "$RCLONE_PID" 2>/dev/null || break
    sleep 0.1
  done
  say "rclone mount did not come up:"
  tail -n 5 "$PEER_SCRATCH/rclone.log" >&2
  return 1
}

cleanup() {
  cd /
  if [ "${REPORTED:-0}" = 0 ] && [ ${#ROW_ORDER[@]} -gt 0 ]; then
    say "stopped early; what was measured:"
    print_rows
    print_ratios
  fi
  local pid
  for pid in $(jobs -p); do [ "$pid" = "${RCLONE_PID:-}" ] || kill "$pid" 2>/dev/null; done
  if [ -n "${RCLONE_MOUNT:-}" ] && mountpoint -q "$RCLONE_MOUNT"; then
    fusermount3 -u "$RCLONE_MOUNT" 2>/dev/null || fusermount3 -uz "$RCLONE_MOUNT" 2>/dev/null
  fi
  if [ -n "${RCLONE_PID:-}" ] && kill -0 "$RCLONE_PID" 2>/dev/null; then
    kill "$RCLONE_PID" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$RCLONE_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$RCLONE_PID" 2>/dev/null
  fi
  wait 2>/dev/null
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One line per row: every round's seconds, the ratio of the medians and the
# load averages seen while it ran; its ratio line goes into RATIOS.
RATIOS=()
PRINTED=()
print_header() {
  printf '%-17s %-26s %-26s %7s  %s\n' "work" "ours (s), per round" "rclone (s), per round" "ratio" "load average"
}
print_rows() {
  local row side r v ratio
  for row in "${ROW_ORDER[@]}"; do
    [[ " ${PRINTED[*]-} " == *" $row "* ]] && continue
    PRINTED+=("$row")
    local line="" ok=1 mo="" mr=""
    for side in ours rclone; do
      local text="" list=()
      for r in $(seq "$ROUNDS"); do
        v=${TIME[$row/$side/$r]-}
        text+=$(printf '%8s ' "${v:--}")
        if [[ "$v" =~ ^[0-9.]+$ ]]; then list+=("$v"); else ok=0; fi
      done
      line+=$(printf '%-27s' "$text")
      if [ ${#list[@]} -gt 0 ]; then
        if [ "$side" = ours ]; then mo=$(median "${list[@]}"); else mr=$(median "${list[@]}"); fi
      fi
    done
    ratio="-"
    if [ $ok = 1 ]; then
      ratio=$(awk -v a="$mo" -v b="$mr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      RATIOS+=("ratio ${RATIO_PREFIX:-peer.}$row.vs_rclone.time $ratio")
    fi
    printf '%-17s %s %7s  %s\n' "$row" "$line" "$ratio" "${LOAD[$row]# }"
  done
}
print_ratios() {
  echo "(ratio: median of ours / median of rclone's; lower is better, below 1 the drive is ahead)"
  if [ ${#RATIOS[@]} -gt 0 ]; then printf '%s\n' "${RATIOS[@]}"; fi
}

# Every paired round of one row (each side in the round's order, both
# clients idle again after each), then the row's lines.
rounds_of() {  # row function
  local r side
  for r in $(seq "$ROUNDS"); do for side in $(sides_of "$r"); do "$1" "$side" "$r"; settle; done; done
  print_rows
}

run() {
  local started=$(now)
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  MOUNT_OF[ours]=$PEER_MOUNT
  mount_rclone || exit 1
  MOUNT_OF[rclone]=$RCLONE_MOUNT
  say "$(rclone version 2>/dev/null | head -n 1): rclone mount --vfs-cache-mode full ${PEER_RCLONE_ARGS:-}(its defaults" \
    "otherwise: --vfs-write-back 5s, --dir-cache-time 5m)"
  say "sizes: large file $MB MiB, fill folder $FILL files, create $FILES files," \
    "tar $(tar -tf "$PEER_SCRATCH/tree.tar" 2>/dev/null | wc -l) entries; $ROUNDS paired rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
  say "the drive's pause before each upload: ${PEER_UPLOAD_PAUSE_MS:-the default (50)} ms"
  if [ "${PEER_DROP_CACHES:-0}" = 1 ] && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    DROP_CACHES=1
    say "page caches dropped before each cold read (as root, PEER_DROP_CACHES=1)"
  else
    say "each cold read is of a file never read on that mount (the service's copy is on tmpfs either way;" \
      "PEER_DROP_CACHES=1 drops the page caches before it too, as root)"
  fi
  local side r
  # The drive shows what the set-up made (its first listing runs in the
  # background); then each mount lists what the rows use, as a user's first
  # look would.
  if ! wait_for test -d "$PEER_MOUNT/fill/$ROUNDS"; then
    say "the drive did not show the service's folders within ${WAIT_MAX} s"
    exit 1
  fi
  for side in ours rclone; do
    for d in "" cold w c u; do ls "${MOUNT_OF[$side]}/$d" >/dev/null; done
  done
  settle
  print_header
  if wants read; then rounds_of row_read; fi
  if wants write; then rounds_of row_write; fi
  if wants create; then
    for r in $(seq "$ROUNDS"); do
      # Both sides' files reach the service at the same time: the second
      # side creates while the first one's files are still being sent.
      SYNC_PIDS=()
      rm -f "$TMPDIR"/sync.*
      for side in $(sides_of "$r"); do row_create "$side" "$r"; done
      for pid in "${SYNC_PIDS[@]}"; do wait "$pid"; done
      for side in ours rclone; do
        local s
        s=$(cat "$TMPDIR/sync.$side" 2>/dev/null)
        if ! [[ "$s" =~ ^[0-9.]+$ ]]; then
          fail create_sync "$side" "$r" "${s:-no result}"
        else
          record create_sync "$side" "$r" "$s"
        fi
      done
      settle
    done
    print_rows
  fi
  if wants untar; then rounds_of row_untar; fi
  if wants fill; then rounds_of row_fill; fi
  print_ratios
  REPORTED=1
  if [ "$BUSY_STARTS" -gt 0 ]; then
    say "$BUSY_STARTS measurements started while a client was still busy after ${SETTLE_MAX} s (its" \
      "background work, e.g. uploads, ran beside them)"
  fi
  say "load at the end: $(cut -d' ' -f1-3 /proc/loadavg); rounds took $(since "$started") s"
  if [ ${#FAILED[@]} -gt 0 ]; then
    say "failed: ${FAILED[*]}"
    exit 1
  fi
}

# bench/wan sources this file for its helpers (the service, measuring,
# rclone's mount, the report) and runs rows of its own.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  case "${1:-}" in
    "") outer ;;
    setup) setup ;;
    run) run ;;
    *) echo "usage: $0" >&2; exit 2 ;;
  esac
fi
