#!/usr/bin/env bash
# wan: the drive side by side with `rclone mount --vfs-cache-mode full` on a
# real network: the local service runs in a network namespace of its own
# behind a link that delays both directions (and may lose packets), and the
# same work is done on both mounts in paired rounds (ours first in odd
# rounds, rclone first in even ones). Each row prints
#   ratio wan.<row>.<link>.vs_rclone.time   ours / rclone's (medians; lower
#                                           is better, below 1 the drive is ahead)
# Links (WAN_LINKS): round trips in ms, "/N" for N % loss each way; the tag
# is e.g. 20ms, 80ms, 80ms_loss1.
# "lo" is the loopback run without a link (the service beside the clients).
# Rows: ls_first (the first ls of a WAN_FILL-file folder on a fresh mount;
# fails when it shows fewer entries), cold (the read of a WAN_COLD_MB file
# made on the service just before, timed from when it shows on the mount:
# the drive fetches every file it learns of, so one made before the mount
# would be read from the cache), readers (on lo only: eight programs at once
# reading eight 128 MiB files made just before; until the last is done),
# untar (tar -x of WAN_TAR_FILES small files, until the service holds them
# all), sed (20 x sed -i on a 1 MB file, until the service holds the last),
# notify (a file made by another client shows on the mount; a mount that does
# not show it within WAN_NOTIFY_MAX s counts that long, and says so).
# With the first link also: heal (WAN_WRITES writes one a second with the
# link cut for WAN_CUT s after the first; the time from the heal until the
# service holds every file of both clients):
#   ratio wan.heal.vs_rclone.time
#
#   scripts/bench wan        (by hand only: root, a few minutes per link)
# Settings (environment):
#   WAN_LINKS="lo 20 80 80/1"  WAN_ROUNDS=3  WAN_COLD_MB=64  WAN_FILL=2000
#   WAN_TAR_FILES=300 (the issue's size: 2000)  WAN_NOTIFY_MAX=30
#   WAN_WRITES=61  WAN_CUT=60  WAN_HEAL=1 (0: no heal row)  WAN_WAIT_MAX=600
#   WAN_ROWS="ls_first cold readers untar sed notify"  WAN_READER_MB=128
#   WAN_DOWNLOAD_STREAMS=   the drive's [NetworkInfo] DownloadStreams (its default otherwise)
# Needs root (network namespaces, tap devices), vde_switch and wirefilter
# (Debian's vde-switch and vde-wirefilter; installed here when missing),
# nftables for the cut, rclone and FUSE; skipped with one line otherwise.
# The link: two namespaces (service, client) with a veth each into a third
# one holding two bridges; the service's bridge reaches the client's through
# a tap, a vde hub and a wirefilter that delays (and drops) the frames. Only
# the addresses of these namespaces (10.251.0.0/24) are used.
set -uo pipefail
wan_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wan_script="$wan_here/$(basename "${BASH_SOURCE[0]}")"
# The helpers of the loopback comparison: the service, measuring, rclone's
# mount, the report.
# shellcheck source=../peer/peer.sh
source "$wan_here/../peer/peer.sh"
SAY_PREFIX=wan

LINKS=${WAN_LINKS:-"lo 20 80 80/1"}
ROUNDS=${WAN_ROUNDS:-3}
COLD_MB=${WAN_COLD_MB:-64}
FILL=${WAN_FILL:-2000}
TAR_FILES=${WAN_TAR_FILES:-300}
NOTIFY_MAX=${WAN_NOTIFY_MAX:-30}
WRITES=${WAN_WRITES:-61}
CUT=${WAN_CUT:-60}
WAIT_MAX=${WAN_WAIT_MAX:-600}
SETTLE_MAX=${WAN_SETTLE_MAX:-30}
WAN_ROWS=${WAN_ROWS:-"ls_first cold readers untar sed notify"}
READERS=8
READER_MB=${WAN_READER_MB:-128}
SEDS=20
NET=10.251.0
wan_wants() { [[ " $WAN_ROWS " == *" $1 "* ]]; }

# The admin API answers loopback peers only: it is asked from inside the
# service's namespace (changes "as another device" cross no link).
admin_url() { local port=${PEER_URL##*:}; echo "http://127.0.0.1:${port%/}/_admin/$1"; }
in_service_ns() { if [ -n "${WAN_SVC_NS:-}" ]; then ip netns exec "$WAN_SVC_NS" "$@"; else "$@"; fi; }
op() {  # user json-members
  in_service_ns curl -s -f -o /dev/null -X POST "$(admin_url ops)" -d "{\"user\":\"$1\",$2}"
}

# ---- the delayed link --------------------------------------------------------

NS_PREFIX=""
VDE_DIR=""
net_up() {  # one-way delay in ms, loss %
  local delay=$1 loss=$2 b s c
  NS_PREFIX=twan$$
  b=${NS_PREFIX}b s=${NS_PREFIX}s c=${NS_PREFIX}c
  ip netns add "$b" && ip netns add "$s" && ip netns add "$c" || return 1
  ip -n "$b" link add br0 type bridge && ip -n "$b" link add br1 type bridge || return 1
  ip link add "${NS_PREFIX}sv" type veth peer name "${NS_PREFIX}sp" || return 1
  ip link set "${NS_PREFIX}sv" netns "$s" && ip link set "${NS_PREFIX}sp" netns "$b" || return 1
  ip link add "${NS_PREFIX}cv" type veth peer name "${NS_PREFIX}cp" || return 1
  ip link set "${NS_PREFIX}cv" netns "$c" && ip link set "${NS_PREFIX}cp" netns "$b" || return 1
  ip -n "$s" addr add "$NET.2/24" dev "${NS_PREFIX}sv" && ip -n "$c" addr add "$NET.1/24" dev "${NS_PREFIX}cv" || return 1
  ip -n "$b" tuntap add dev tapa mode tap && ip -n "$b" tuntap add dev tapb mode tap || return 1
  ip -n "$b" link set "${NS_PREFIX}sp" master br1 && ip -n "$b" link set tapa master br1 || return 1
  ip -n "$b" link set "${NS_PREFIX}cp" master br0 && ip -n "$b" link set tapb master br0 || return 1
  local dev
  for dev in br0 br1 tapa tapb "${NS_PREFIX}sp" "${NS_PREFIX}cp"; do ip -n "$b" link set "$dev" up || return 1; done
  ip -n "$s" link set lo up && ip -n "$s" link set "${NS_PREFIX}sv" up || return 1
  ip -n "$c" link set lo up && ip -n "$c" link set "${NS_PREFIX}cv" up || return 1
  VDE_DIR=$(mktemp -d /tmp/wan-vde.XXXXXX) || return 1
  ip netns exec "$b" vde_switch --daemon --hub --tap tapa --sock "$VDE_DIR/hub" </dev/null >"$VDE_DIR/hub.log" 2>&1 ||
    return 1
  local i
  for i in $(seq 50); do [ -S "$VDE_DIR/hub/ctl" ] && break; sleep 0.1; done
  ip netns exec "$b" setsid -f sh -c "sleep infinity | wirefilter -v $VDE_DIR/hub:tap://tapb -d $delay -l $loss" \
    </dev/null >"$VDE_DIR/wire.log" 2>&1 || return 1
  # The link carries frames once the wire is up (a few pings, bounded).
  for i in $(seq 50); do
    ip netns exec "$c" ping -c 1 -W 1 "$NET.2" >/dev/null 2>&1 && return 0
  done
  say "the delayed link did not come up"
  return 1
}

net_down() {
  [ -n "$NS_PREFIX" ] || return 0
  local pid ns
  # Only the processes of the bridge namespace made here (the hub and the wire).
  for pid in $(ip netns pids "${NS_PREFIX}b" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  for ns in b s c; do ip netns del "${NS_PREFIX}$ns" 2>/dev/null; done
  [ -n "$VDE_DIR" ] && rm -rf "$VDE_DIR"
  NS_PREFIX="" VDE_DIR=""
}

# ---- outside: check the tools, then one run per link ------------------------------

have_tools() { command -v vde_switch >/dev/null 2>&1 && command -v wirefilter >/dev/null 2>&1; }

outer_wan() {
  if [ "$(id -u)" -ne 0 ]; then
    say "skipped: needs root (network namespaces and tap devices)"
    exit 0
  fi
  if ! have_tools || ! command -v nft >/dev/null 2>&1; then
    command -v apt-get >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends vde-switch vde-wirefilter \
        nftables >/dev/null 2>&1
  fi
  if ! have_tools; then
    say "skipped: vde_switch and wirefilter are missing (Debian packages vde-switch, vde-wirefilter)"
    exit 0
  fi
  if ! ip netns add "twan$$probe" 2>/dev/null; then
    say "skipped: cannot make a network namespace here"
    exit 0
  fi
  ip netns del "twan$$probe"
  local build=${BUILD:-$wan_here/../../build}
  require_peer_tools "$build"
  trap 'net_down' EXIT
  trap 'exit 130' INT TERM HUP
  local link status=0 heal=${WAN_HEAL:-1} streams=()
  [ -n "${WAN_DOWNLOAD_STREAMS:-}" ] && streams=(--download-streams "$WAN_DOWNLOAD_STREAMS")
  for link in $LINKS; do
    local data
    if [ "$link" = lo ]; then
      data=$(mktemp -d /dev/shm/wan-service.XXXXXX)
      WAN_TAG=lo "$build/bin/peer_env" --service-data "$data" "${streams[@]}" --setup "bash $(printf %q "$wan_script") setup" -- \
        bash "$wan_script" run || status=$?
      rm -rf "$data"
      continue
    fi
    local rtt=${link%%/*} loss=0 tag
    [[ "$link" == */* ]] && loss=${link#*/}
    tag="${rtt}ms"
    [ "$loss" != 0 ] && tag+="_loss$loss"
    if ! net_up $((rtt / 2)) "$loss"; then
      say "skipped: the delayed link could not be made"
      net_down
      exit 0
    fi
    say "link $tag: $(ip netns exec "${NS_PREFIX}c" ping -c 3 -i 0.2 "$NET.2" 2>/dev/null | tail -n 1)"
    data=$(mktemp -d /dev/shm/wan-service.XXXXXX)
    ip netns exec "${NS_PREFIX}c" env WAN_TAG="$tag" WAN_SVC_NS="${NS_PREFIX}s" WAN_HEAL_NOW="$heal" \
      "$build/bin/peer_env" --service-data "$data" "${streams[@]}" --service-netns "${NS_PREFIX}s" --service-host "$NET.2" \
      --setup "bash ${WAN_TRACE:+-x} $(printf %q "$wan_script") setup" -- bash "$wan_script" run || status=$?
    rm -rf "$data"
    net_down
    heal=0
  done
  exit "$status"
}

# ---- set-up: the same data for both users, before the client starts -------------

wan_setup() {
  set -e
  in_service_ns curl -s -f -o /dev/null -X POST "$(admin_url users)" \
    -d "{\"name\":\"$RCLONE_USER\",\"password\":\"$RCLONE_PASSWORD\"}"
  awk 'BEGIN { for (i = 1; i <= 14000; i++) printf "line %d of the file that sed edits, to a megabyte\n", i }' |
    head -c $((1 << 20)) >"$PEER_SCRATCH/sed.txt"
  local u r pids=()
  for u in "${USER_OF[ours]}" "$RCLONE_USER"; do
    (
      for d in cold r8 u s n h; do op "$u" "\"op\":\"mkdir\",\"path\":\"/$d\""; done
      op "$u" "\"op\":\"fill\",\"path\":\"/fill\",\"count\":$FILL"
      for r in $(seq "$ROUNDS"); do
        # Folders no mount has listed: what the rows make in them shows at
        # the first look (rclone keeps a folder's listing for minutes).
        op "$u" "\"op\":\"mkdir\",\"path\":\"/cold/r$r\""
        op "$u" "\"op\":\"mkdir\",\"path\":\"/r8/r$r\""
        curl -s -f -o /dev/null -u "$u:$([ "$u" = "$RCLONE_USER" ] && echo "$RCLONE_PASSWORD" || echo "$PEER_PASSWORD")" \
          -T "$PEER_SCRATCH/sed.txt" "${PEER_DAV}s/r$r.txt"
      done
    ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  # Small files in one folder, as an archive of sources would bring them.
  mkdir -p "$PEER_SCRATCH/tree/t"
  awk -v n="$TAR_FILES" -v root="$PEER_SCRATCH/tree/t" 'BEGIN {
    for (i = 0; i < n; i++) { f = sprintf("%s/f%04d.c", root, i); printf "int f%d(void) { return %d; }\n", i, i > f; close(f) }
  }'
  tar -C "$PEER_SCRATCH/tree" -cf "$PEER_SCRATCH/tree.tar" t
  rm -rf "$PEER_SCRATCH/tree"
}

# ---- the rows -------------------------------------------------------------------

# The service's copy of a file equals a local one.
service_holds() {  # side path local-file
  dav "$1" GET "$2" | cmp -s - "$3"
}

row_ls_first() {  # side
  local m=${MOUNT_OF[$1]} t n
  t=$(now)
  n=$(ls -1U "$m/fill" 2>/dev/null | wc -l)
  local s=$(since "$t")
  if [ "$n" -ne "$FILL" ]; then fail ls_first "$1" 1 "the first ls showed $n of $FILL entries"; return; fi
  record ls_first "$1" 1 "$s"
}

row_cold() {  # side round
  local m=${MOUNT_OF[$1]} f="cold/r$2/f.bin" t bytes
  op "${USER_OF[$1]}" "\"op\":\"upload\",\"path\":\"/$f\",\"size\":$((COLD_MB << 20))" ||
    { fail cold "$1" "$2" "the service did not take the file"; return; }
  if ! wait_for test -e "$m/$f"; then fail cold "$1" "$2" "the file did not show"; return; fi
  t=$(now)
  dd if="$m/$f" of=/dev/null bs=1M 2>"$TMPDIR/dd.err"
  local s=$(since "$t")
  bytes=$(dd_bytes "$TMPDIR/dd.err")
  if [ "$bytes" != $((COLD_MB << 20)) ]; then fail cold "$1" "$2" "read ${bytes:-nothing} bytes"; return; fi
  record cold "$1" "$2" "$s"
}

row_readers() {  # side round
  local m=${MOUNT_OF[$1]} i t pids=()
  for i in $(seq "$READERS"); do
    op "${USER_OF[$1]}" "\"op\":\"upload\",\"path\":\"/r8/r$2/f$i.bin\",\"size\":$((READER_MB << 20))" ||
      { fail readers "$1" "$2" "the service did not take the files"; return; }
  done
  if ! wait_for test -e "$m/r8/r$2/f$READERS.bin"; then fail readers "$1" "$2" "the files did not show"; return; fi
  t=$(now)
  for i in $(seq "$READERS"); do
    dd if="$m/r8/r$2/f$i.bin" of=/dev/null bs=1M 2>"$TMPDIR/dd.$i" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  local s=$(since "$t")
  for i in $(seq "$READERS"); do
    if [ "$(dd_bytes "$TMPDIR/dd.$i")" != $((READER_MB << 20)) ]; then
      fail readers "$1" "$2" "reader $i read $(dd_bytes "$TMPDIR/dd.$i") bytes"
      return
    fi
  done
  record readers "$1" "$2" "$s"
  # Out of the service's tmpfs again.
  for i in $(seq "$READERS"); do
    op "${USER_OF[$1]}" "\"op\":\"delete\",\"path\":\"/r8/r$2/f$i.bin\"" &&
      op "${USER_OF[$1]}" "\"op\":\"purge\",\"path\":\"/r8/r$2/f$i.bin\""
  done
}

row_untar() {  # side round
  local m=${MOUNT_OF[$1]} t
  t=$(now)
  if ! (mkdir "$m/u/r$2" && tar -C "$m/u/r$2" -xf "$PEER_SCRATCH/tree.tar"); then
    fail untar "$1" "$2" "tar failed"
    return
  fi
  if wait_for holds_at_least "$1" "u/r$2/t" "$TAR_FILES"; then
    record untar "$1" "$2" "$(since "$t")"
  else
    fail untar "$1" "$2" "the service did not hold all $TAR_FILES files within ${WAIT_MAX} s"
  fi
}

row_sed() {  # side round
  local m=${MOUNT_OF[$1]} f="s/r$2.txt" t i
  cp "$PEER_SCRATCH/sed.txt" "$TMPDIR/sed.want"
  for i in $(seq "$SEDS"); do sed -i "s/^line $i of/LINE $i of/" "$TMPDIR/sed.want"; done
  t=$(now)
  for i in $(seq "$SEDS"); do
    if ! sed -i "s/^line $i of/LINE $i of/" "$m/$f" 2>>"$TMPDIR/sed.err"; then fail sed "$1" "$2" "sed -i failed"; return; fi
  done
  if wait_for service_holds "$1" "$f" "$TMPDIR/sed.want"; then
    record sed "$1" "$2" "$(since "$t")"
  else
    fail sed "$1" "$2" "the service did not hold the last save within ${WAIT_MAX} s"
  fi
}

NOTIFY_CENSORED=()
row_notify() {  # side round
  local m=${MOUNT_OF[$1]} t
  op "${USER_OF[$1]}" "\"op\":\"upload\",\"path\":\"/n/r$2.txt\",\"size\":100" || {
    fail notify "$1" "$2" "the service did not take the change"
    return
  }
  t=$(now)
  if WAIT_MAX=$NOTIFY_MAX wait_for test -e "$m/n/r$2.txt"; then
    record notify "$1" "$2" "$(since "$t")"
  else
    NOTIFY_CENSORED+=("$1/$2")
    record notify "$1" "$2" "$NOTIFY_MAX"
  fi
}

cut_link() { ip netns exec "$WAN_SVC_NS" nft -f - <<'EOF'
table inet wancut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
EOF
}
heal_link() { [ -z "${WAN_SVC_NS:-}" ] || ip netns exec "$WAN_SVC_NS" nft delete table inet wancut 2>/dev/null || true; }

# WRITES writes on each mount, one a second, each side's in a loop of its
# own (a client may hold a program's write while the service does not
# answer); the link is cut from the first write on for CUT seconds. Then the
# time from the heal until the service holds every file of that side.
writer() {  # side
  local i
  for i in $(seq "$WRITES"); do
    echo "write $i" >"${MOUNT_OF[$1]}/h/f$i" || echo "write $i failed" >>"$TMPDIR/heal.err.$1"
    sleep 1
  done
}

row_heal() {
  local side t pids=()
  rm -f "$TMPDIR"/heal.*
  for side in ours rclone; do writer "$side" & pids+=($!); done
  cut_link || { say "the link could not be cut"; return; }
  sleep "$CUT"
  heal_link
  t=$(now)
  for side in ours rclone; do
    (
      if wait_for holds_at_least "$side" h "$WRITES"; then since "$t"; else echo "not all $WRITES files within ${WAIT_MAX} s"; fi \
        >"$TMPDIR/heal.$side"
    ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  for side in ours rclone; do
    local s
    s=$(cat "$TMPDIR/heal.$side")
    if [ -s "$TMPDIR/heal.err.$side" ]; then
      fail heal "$side" 1 "$(head -n 1 "$TMPDIR/heal.err.$side")"
    elif [[ "$s" =~ ^[0-9.]+$ ]]; then
      record heal "$side" 1 "$s"
    else
      fail heal "$side" 1 "$s"
    fi
  done
}

# ---- inside: rclone beside our drive, the rounds, the report -----------------------

run_wan() {
  local started=$(now)
  trap 'heal_link; cleanup' EXIT
  trap 'exit 130' INT TERM HUP
  RATIO_PREFIX="wan."
  MOUNT_OF[ours]=$PEER_MOUNT
  mount_rclone || exit 1
  MOUNT_OF[rclone]=$RCLONE_MOUNT
  say "link $WAN_TAG; $(rclone version 2>/dev/null | head -n 1): rclone mount --vfs-cache-mode full (its defaults)"
  say "sizes: cold $COLD_MB MiB, fill $FILL files, tar $TAR_FILES files, $SEDS seds of 1 MB; $ROUNDS paired rounds"
  print_header
  local side r
  # Both mounts are fresh: their first look at the fill folder.
  if wan_wants ls_first; then
    for side in ours rclone; do row_ls_first "$side"; done
    ROUNDS=1 print_rows
  fi
  for side in ours rclone; do for d in "" cold r8 u s n h; do ls "${MOUNT_OF[$side]}/$d" >/dev/null; done; done
  settle
  local row
  for row in cold readers untar sed notify; do
    [ "$row" = readers ] && [ "$WAN_TAG" != lo ] && continue
    wan_wants "$row" && rounds_of "row_$row"
  done
  if [ "${WAN_HEAL_NOW:-0}" = 1 ] && [ -n "${WAN_SVC_NS:-}" ]; then
    row_heal
    ROUNDS=1 print_rows
  fi
  # The row names carry the link: wan.<row>.<link>.vs_rclone.time; heal is
  # measured on the first link only.
  local line
  for line in "${RATIOS[@]}"; do
    if [[ "$line" == "ratio wan.heal."* ]]; then echo "$line"; else echo "${line/.vs_rclone/.$WAN_TAG.vs_rclone}"; fi
  done
  REPORTED=1
  if [ ${#NOTIFY_CENSORED[@]} -gt 0 ]; then
    say "notify: not shown within ${NOTIFY_MAX} s (counted as ${NOTIFY_MAX} s): ${NOTIFY_CENSORED[*]}"
  fi
  say "rounds on link $WAN_TAG took $(since "$started") s"
  if [ ${#FAILED[@]} -gt 0 ]; then
    say "failed: ${FAILED[*]}"
    exit 1
  fi
}

case "${1:-}" in
  "") outer_wan ;;
  setup) wan_setup ;;
  run) run_wan ;;
  *) echo "usage: $0" >&2; exit 2 ;;
esac
