# Ruts and roost in the game: on the generated motocross track with
# --erode 100 and --debug, full throttle from the gate throws roost that is
# drawn (the render figures logged once a second) and digs ground that is
# redrawn; with --roostfrequency 0 no particle is drawn.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"

[ -d "$GAME_DIR/motocross" ] || { echo "skipped: no generated motocross track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
unset QZ_HOME

cat > "$WORK/drive.sh" <<'EOF'
set -u
"$GAME" --track motocross --width 320 --height 240 --debug --erode 100 $EXTRA 2> "$WORK/stderr" &
pid=$!
wait_log() { for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
if wait_log "Entering the main loop" 240; then
  wid=""
  for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 2
  # The game opens on the main menu: New Race, Start.
  xdotool key Return
  sleep 0.5
  xdotool key Down
  sleep 0.5
  xdotool key Return
  wait_log "Menu start: race on 'motocross'" 120
  # Full throttle from the start: against the gate until it drops 13 to 15 s
  # of game time after the reset, then away. Held until the figures show the
  # ground redrawn after digs (a loaded machine grants less game time per
  # second), at most two minutes.
  xdotool keydown x
  wait_log " [1-9][0-9]* ground samples refreshed" 120
  sleep 2
  xdotool keyup x
fi
kill -TERM $pid
wait $pid
echo $? > "$WORK/status"
EOF
export GAME LOG WORK

# most KEY: the largest figure logged before KEY ("... 12 roost particles").
most() { grep 'Render stats:' "$LOG" | grep -o "[0-9]* $1" | awk 'BEGIN { m = 0 } { if ($1 > m) m = $1 } END { print m }'; }

EXTRA="" xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/drive.sh" || true
[ "$(cat "$WORK/status" 2>/dev/null)" = 0 ] || { tail -5 "$WORK/stderr"; fail "the game did not run and stop cleanly"; }
particles=$(most "roost particles") refreshed=$(most "ground samples refreshed")
echo "erode 100: up to $particles particles drawn a frame, up to $refreshed ground samples refreshed"
[ "$particles" -gt 0 ] || fail "no roost drawn"
[ "$refreshed" -gt 0 ] || fail "no dug ground redrawn"

rm -f "$LOG" "$WORK/status"
EXTRA="--roostfrequency 0" xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/drive.sh" || true
[ "$(cat "$WORK/status" 2>/dev/null)" = 0 ] || { tail -5 "$WORK/stderr"; fail "the game did not run and stop cleanly (no roost)"; }
grep -q 'Render stats:' "$LOG" || fail "no render figures logged with --debug"
[ "$(most "roost particles")" = 0 ] || fail "roost drawn with --roostfrequency 0"
echo "roost frequency 0: no particle drawn"
