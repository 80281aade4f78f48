# Online racing end to end on loopback: rutline-server and two rutline-sim
# join clients race one lap of a straight course made in the test home.
# Both reach the race and see each other where the other says it is, the
# standings come out the same on the clients and the server (also with lag
# and loss on one client), a chat line arrives and replays from the demo, an
# upload lands byte for byte, and a wrong password is refused.
set -uo pipefail
G=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}
SIM=$G/rutline-sim SERVER=$G/rutline-server
[ -x "$SIM" ] && [ -x "$SERVER" ] || { echo "FAIL: no runner or server in $G"; exit 1; }
[ -f "$G/motocross/terrain.hf" ] || { echo "no motocross track in the game data"; exit 0; }
WORK=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$WORK"; }
trap cleanup EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
unset QZ_HOME VEKT_LOGFILE
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }

# The motocross ground with two gates 12 ft apart on its start straight and
# one checkpoint 250 ft down it: a lap is the straight.
T=$XDG_DATA_HOME/Rutline/straight
mkdir -p "$T" "$HOME" "$XDG_DATA_HOME/Rutline/outgoing" "$WORK/inbox"
cp -r "$G"/motocross/* "$T"/
echo "Straight" >"$T/desc"
cat >"$T/timing_gates" <<'GATES'
startinggate:
[208.000000 0.000000 380.000000] -1.570796
[208.000000 0.000000 392.000000] -1.570796
checkpoints:
40.000000 [458.000000 100.000000 386.000000] [1.000000 0.000000 0.000000]
firstlap:
0
normallap:
0
GATES
head -c 600 /dev/urandom >"$XDG_DATA_HOME/Rutline/outgoing/lap_notes.bin"

PORT=$((20000 + $$ % 20000))

# race NAME [server options] -- [options of the second client]: a server
# and two clients; outputs in $WORK/NAME.{server,a,b}.
race() {
  local name=$1; shift
  local sopts=() bopts=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do sopts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  bopts=("$@")
  PORT=$((PORT + 1))
  "$SERVER" --port $PORT --track straight --laps 1 --gate 3 --restart-delay 60 --seconds 70 \
    --inbox "$WORK/inbox" "${sopts[@]}" </dev/null >"$WORK/$name.server" 2>&1 &
  local server=$!
  PIDS+=($server)
  sleep 0.5
  "$SIM" join 127.0.0.1:$PORT --name Ann --number 11 --seconds 60 --do '0 throttle=1' \
    --sendfile lap_notes.bin >"$WORK/$name.a" 2>&1 &
  local a=$!
  PIDS+=($a)
  sleep 0.3
  "$SIM" join 127.0.0.1:$PORT --name Bob --number 22 --seconds 60 --do '0 throttle=0.8' \
    --say "hello from Bob" "${bopts[@]}" >"$WORK/$name.b" 2>&1
  echo "client b exit $?" >>"$WORK/$name.b"
  wait $a
  echo "client a exit $?" >>"$WORK/$name.a"
  kill $server 2>/dev/null
  wait $server 2>/dev/null
}

# seen OWNER VIEWER SLOT: largest distance between where OWNER's rider says
# it is at a tick and where VIEWER sees it at the same tick ("n= max=").
seen() {
  awk -v slot="$3" 'FNR == NR { if ($1 == "own") { split($2, a, "="); split($3, x, "="); split($5, z, "=");
      ox[a[2]] = x[2]; oz[a[2]] = z[2] } next }
    $1 == "seen" && $2 == "slot=" slot { split($3, a, "="); split($4, x, "="); split($6, z, "=");
      if (a[2] in ox) { d = sqrt((x[2] - ox[a[2]])^2 + (z[2] - oz[a[2]])^2); n++; if (d > m) m = d } }
    END { printf "n=%d max=%.3f\n", n, m }' "$1" "$2"
}

check_race() {
  local name=$1
  for who in a b; do
    grep -q "^racing slot=[01] " "$WORK/$name.$who" && ok "$name: client $who races" ||
      fail "$name: client $who never raced: $(grep -v '^own\|^state\|^seen' "$WORK/$name.$who" | tail -5)"
    grep -q "client $who exit 0" "$WORK/$name.$who" || fail "$name: client $who exit status"
  done
  # Which slot each rode in the last race (whoever asked first got slot 0).
  local slot_a slot_b
  slot_a=$(sed -n 's/^racing slot=\([0-9]*\) .*/\1/p' "$WORK/$name.a" | tail -1)
  slot_b=$(sed -n 's/^racing slot=\([0-9]*\) .*/\1/p' "$WORK/$name.b" | tail -1)
  # A lossy, lagged link leaves a rider's view of the other extrapolated from an
  # older state; on a busy machine the late states arrive later still, so that
  # race allows a few feet (a bike is six long), the clean one a foot.
  local limit=1
  [ "$name" = lossy ] && limit=3
  for pair in "a b $slot_a" "b a $slot_b"; do
    set -- $pair
    local r n m
    r=$(seen "$WORK/$name.$1" "$WORK/$name.$2" "$3")
    n=$(echo "$r" | sed 's/n=\([0-9]*\).*/\1/'); m=$(echo "$r" | sed 's/.*max=//')
    if [ "$n" -ge 10 ] && awk -v m="$m" -v l="$limit" 'BEGIN { exit !(m <= l) }'; then
      ok "$name: $2 sees $1 within $limit ft at the same tick ($r)"
    else
      fail "$name: $2 sees $1: $r"
    fi
  done
  grep -l "runtime error\|AddressSanitizer\|LeakSanitizer" "$WORK/$name".* >/dev/null 2>&1 &&
    fail "$name: a sanitizer report: $(grep -h -m3 "runtime error\|Sanitizer" "$WORK/$name".*)"
  local sa sb ss
  sa=$(grep -m1 '^standings final' "$WORK/$name.a" | sed 's/^standings final //')
  sb=$(grep -m1 '^standings final' "$WORK/$name.b" | sed 's/^standings final //')
  ss=$(grep -m1 '^final standings' "$WORK/$name.server" | sed 's/^final standings //')
  if [ -n "$ss" ] && [ "$sa" = "$ss" ] && [ "$sb" = "$ss" ] && [ "$(echo "$ss" | wc -w)" = 2 ]; then
    ok "$name: the same final standings everywhere ($ss)"
  else
    fail "$name: final standings differ: a '$sa' b '$sb' server '$ss'"
  fi
}

race clean -- --record
check_race clean
grep -q "^message: Bob: hello from Bob" "$WORK/clean.a" && ok "chat line arrives" || fail "no chat line at client a"
"$SIM" demo play default.qzdemo --every 0 >"$WORK/demo" 2>&1
grep -q "^message t=.* Bob: hello from Bob" "$WORK/demo" && ok "chat line replays from the demo" ||
  fail "chat line not in the demo: $(tail -3 "$WORK/demo")"
if cmp -s "$WORK/inbox/lap_notes.bin" "$XDG_DATA_HOME/Rutline/outgoing/lap_notes.bin"; then
  ok "600-byte upload landed byte-identical"
else
  fail "upload: $(ls -l "$WORK/inbox") $(grep upload "$WORK/clean.server")"
fi

race lossy -- --fake-loss 20 --fake-lag 150
check_race lossy

# A wrong password is refused with the server's text.
PORT=$((PORT + 1))
"$SERVER" --port $PORT --track straight --password secret --seconds 20 </dev/null >"$WORK/pw.server" 2>&1 &
PIDS+=($!)
sleep 0.5
"$SIM" join 127.0.0.1:$PORT --password wrong --seconds 10 >"$WORK/pw" 2>&1
rc=$?
grep -q "^message: Wrong password" "$WORK/pw" && [ $rc = 1 ] && ok "wrong password refused" ||
  fail "wrong password: exit $rc: $(tail -3 "$WORK/pw")"

[ $FAILED = 0 ] && echo "all network race checks passed"
exit $FAILED
