# The menus in the running game, under a virtual X server with keys and the
# pointer sent by xdotool and the screen read from the server's frame buffer
# (an XWD file in -fbdir):
#  - the main menu is open at start, its picture differs from the game's
#    after esc where the items are drawn, and a click on "Quit" opens the
#    quit page (esc keeps playing);
#  - t, "/togglefps", Return shows "FPS display ON" and draw_fps=1 is saved;
#  - "Use High Detail Settings" is saved and named at the next start;
#  - Customize Controls, Throttle, q: after leaving through the quit page
#    (status 0) the settings hold throttle_key=(k)q, and in the next run's
#    race (New Race, Start) x no longer moves the bike and q does.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"

[ -d "$GAME_DIR/practice" ] || { echo "skipped: no generated practice track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing (picture checks)"; exit 0; }
unset QZ_HOME
SIM=$GAME_DIR/rutline-sim
CONFIG=$HOME_DIR/config
mkdir -p "$HOME_DIR" "$WORK/fb"
printf 'track=practice\n' > "$CONFIG"

# Shared by both runs inside the X server.
cat > "$WORK/lib.sh" <<'EOF2'
set -u
wait_log() { for _ in $(seq 1 $(( $2 * 10 ))); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
focus() {
  wid=""
  for _ in $(seq 1 100); do wid=$(xdotool search --name '^Rutline$' 2>/dev/null | head -1); [ -n "$wid" ] && break; sleep 0.1; done
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 2
}
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.3; done; }
EOF2

# Run 1: pictures, the quit page by pointer, the chat line, a preset, a binding.
cat > "$WORK/run1.sh" <<'EOF2'
source "$WORK/lib.sh"
"$GAME" --debug --width 640 --height 480 2> "$WORK/stderr1" &
pid=$!
if wait_log "Entering the main loop" 240; then
  focus
  cp "$WORK/fb/Xvfb_screen0" "$WORK/menu.xwd"
  # "Quit", the ninth item of the main menu at 640x480.
  # A loaded machine can drop the first motion before the menu has laid out its
  # items: move and click again until the quit page answers.
  for _ in 1 2 3 4 5; do
    xdotool mousemove 310 240; sleep 0.3; xdotool mousemove 320 247; sleep 0.7; xdotool click 1
    wait_log "Menu page 18 (Quit)" 8 && break
  done
  keys Escape                                      # keep playing: the menu closes
  sleep 1
  cp "$WORK/fb/Xvfb_screen0" "$WORK/game.xwd"
  keys t
  xdotool type --delay 80 "/togglefps"; sleep 0.3
  keys Return
  wait_log "FPS display ON" 30
  keys Escape Down Down Down Down Down Down Return  # Graphics/Sound Setup
  keys Down Down Down Down Down Down Down Down Down Down Return   # Use High Detail Settings
  keys Escape Escape Down Down Down Down Down Down Down Return   # Customize Controls
  keys Down Return                                 # Throttle, then its new key
  keys q
  keys Escape Escape Down Down Down Down Down Down Down Down Return   # Quit
  wait_log "Menu page 18 (Quit)" 30
  keys space
fi
for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -TERM $pid 2>/dev/null
wait $pid
echo $? > "$WORK/status1"
EOF2
export GAME LOG WORK
xvfb-run -a -s "-screen 0 640x480x24 -fbdir $WORK/fb" bash "$WORK/run1.sh" || true
STATUS=$(cat "$WORK/status1" 2>/dev/null || echo missing)
grep -q "Entering the main loop" "$LOG" || fail "run 1 never reached its main loop"
grep -q "Quit signal received" "$LOG" && fail "run 1 was stopped by a signal, not the quit page"
[ "$STATUS" = 0 ] || fail "run 1 ended with status $STATUS"
expect_log_order "Menu page 0 (Main Menu)" "Menu page 18 (Quit)" "FPS display ON" "Menu page 11 (Graphics/Sound Setup)" \
  "Menu page 10 (Customize Controls)" "Shutdown complete"
[ "$(grep -c "Menu page 18 (Quit)" "$LOG")" = 2 ] || fail "the quit page was not opened twice (click, then keys)"
grep -q "^draw_fps=1$" "$CONFIG" || fail "draw_fps not saved: $(grep draw_fps "$CONFIG")"
grep -qi "^throttle_key=(k)q$" "$CONFIG" || fail "throttle not bound to q: $(grep throttle_key "$CONFIG")"
grep -q "^ground_texture_dim=256x256$" "$CONFIG" && grep -q "^model_detail=75.000000$" "$CONFIG" ||
  fail "the High Detail column was not saved"
echo "run 1: quit page by pointer, togglefps, preset and binding saved, status 0"

# The menu's picture against the game's, where the items are drawn.
python3 - "$WORK/menu.xwd" "$WORK/game.xwd" <<'PY' || fail "menu picture"
import struct, sys
def read_xwd(path):
    d = open(path, "rb").read()
    f = struct.unpack(">25I", d[:100])
    header, width, height, order, bpp, stride, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
    assert bpp == 32, f"{bpp} bits a pixel"
    base = header + 12 * ncolors
    def px(x, y):
        o = base + y * stride + 4 * x
        v = int.from_bytes(d[o:o + 4], "little" if order == 0 else "big")
        return (v >> 16) & 255, (v >> 8) & 255, v & 255
    return width, height, px
w, h, menu = read_xwd(sys.argv[1])
_, _, game = read_xwd(sys.argv[2])
diff = n = 0
for y in range(60, 258, 3):
    for x in range(20, 620, 3):
        a, b = menu(x, y), game(x, y)
        diff += sum(abs(a[k] - b[k]) for k in range(3))
        n += 1
print(f"item area: mean difference {diff / n:.1f} between the main menu and the game")
assert diff / n > 10, "the main menu looks like the game behind it"
PY

# The next start names the preset.
"$SIM" menu --quiet --keys "down down down down down down enter" | grep -q "| Current Settings: High Detail" ||
  fail "the next start does not say High Detail"
# Back to the lighter settings for riding under software rendering.
"$SIM" menu --quiet --write --keys "down down down down down down enter down down down down down down down down down down down down down enter" >/dev/null
grep -q "^model_detail=50.000000$" "$CONFIG" || fail "could not go back to the compatibility settings"

# Run 2: New Race, Start; after the drop x does nothing, q rides.
rm -f "$LOG"
cat > "$WORK/run2.sh" <<'EOF2'
source "$WORK/lib.sh"
"$GAME" --width 320 --height 240 --print-orientation 2> "$WORK/stderr2" &
pid=$!
camera() { grep "Camera at" "$LOG" | tail -1 | sed 's/.*Camera at (\([^)]*\)).*/\1/'; }
if wait_log "Entering the main loop" 240; then
  focus
  keys Return Down Return
  wait_log "Menu start: race on 'practice'" 120
  sleep 17                                         # the gates drop 13 to 15 s after the reset
  camera > "$WORK/at0"
  xdotool keydown x; sleep 4; xdotool keyup x; sleep 1
  camera > "$WORK/at1"
  xdotool keydown q
  for _ in $(seq 1 40); do
    sleep 1
    python3 -c "import sys; a=[float(v) for v in sys.argv[1].split(',')]; b=[float(v) for v in sys.argv[2].split(',')]; sys.exit(0 if ((a[0]-b[0])**2+(a[2]-b[2])**2)**0.5 > 30 else 1)" \
      "$(cat "$WORK/at1")" "$(camera)" 2>/dev/null && break
  done
  xdotool keyup q
  camera > "$WORK/at2"
fi
kill -TERM $pid
wait $pid
echo $? > "$WORK/status2"
EOF2
xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/run2.sh" || true
STATUS=$(cat "$WORK/status2" 2>/dev/null || echo missing)
grep -q "Menu start: race on 'practice'" "$LOG" || fail "New Race, Start did not start a race"
[ "$STATUS" = 0 ] || fail "run 2 ended with status $STATUS"
python3 - "$(cat "$WORK/at0")" "$(cat "$WORK/at1")" "$(cat "$WORK/at2")" <<'PY' || fail "riding with the new binding"
import sys
p = [[float(v) for v in s.split(",")] for s in sys.argv[1:]]
d = lambda a, b: ((a[0] - b[0]) ** 2 + (a[2] - b[2]) ** 2) ** 0.5
print(f"x held: {d(p[0], p[1]):.1f} ft; q held: {d(p[1], p[2]):.1f} ft")
assert d(p[0], p[1]) < 5, "x still moves the bike"
assert d(p[1], p[2]) > 30, "q does not move the bike"
PY
echo "menu_game: all good"
