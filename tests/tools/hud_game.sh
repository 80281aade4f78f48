#!/usr/bin/env bash
# The game itself under a virtual X server on the generated motocross track
# (six riders at the gate), a chase-view screenshot with "use_shader" Yes and
# one with No:
#  - both show sky over ground and the bike standing out (render_race's
#    checks), and they differ on the bike;
#  - both show red needle pixels inside the dial at the bottom right, the pit
#    board at the bottom left and the map at the top right with the player's
#    red arrow (at the gate the player leads, so the arrow, drawn last,
#    covers the leader's green dot: hud_frame.sh sees the dot behind);
#  - with --hidden-hud a screenshot has none of them.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"
# The picture checks import pngread.py from here (no bytecode left beside it).
export PYTHONPATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) PYTHONDONTWRITEBYTECODE=1

[ -d "$GAME_DIR/motocross" ] || { echo "skipped: no generated motocross track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing (pixel checks)"; exit 0; }
unset QZ_HOME
W=640
H=480

# One run: the settings' use_shader, extra options; leaves screenshot001.png.
shoot() {  # shoot NAME USE_SHADER [OPTIONS...]
  local name=$1 shader=$2
  shift 2
  rm -rf "$HOME_DIR"
  mkdir -p "$HOME_DIR"
  printf 'use_shader=%s\n' "$shader" > "$HOME_DIR/config"
  cat > "$WORK/drive.sh" <<EOF
"$GAME" --track motocross --width $W --height $H $* 2> "$WORK/stderr" &
pid=\$!
for _ in \$(seq 1 2400); do grep -q "Entering the main loop" "$LOG" 2>/dev/null && break; sleep 0.1; done
wid=""
for _ in \$(seq 1 100); do wid=\$(xdotool search --name '^Rutline\$' 2>/dev/null | head -1); [ -n "\$wid" ] && break; sleep 0.1; done
xdotool windowfocus --sync "\$wid" 2>/dev/null || true
sleep 2
# The game opens on the main menu: New Race, Start.
xdotool key Return
sleep 0.5
xdotool key Down
sleep 0.5
xdotool key Return
for _ in \$(seq 1 1200); do grep -q "Menu start: race on 'motocross'" "$LOG" 2>/dev/null && break; sleep 0.1; done
sleep 2
xdotool key Tab
sleep 1
xdotool key s
for _ in \$(seq 1 600); do grep -q 'Saved "screenshot001.png"' "$LOG" 2>/dev/null && break; sleep 0.1; done
kill -TERM \$pid
wait \$pid
EOF
  xvfb-run -a -s "-screen 0 ${W}x${H}x24" bash "$WORK/drive.sh" || true
  [ -f "$HOME_DIR/screenshot001.png" ] || fail "$name: no screenshot"
  cp "$HOME_DIR/screenshot001.png" "$WORK/$name.png"
  cp "$LOG" "$WORK/$name.log"
}

shoot shader Yes
grep -q "Shader programs on" "$WORK/shader.log" || echo "note: the shader programs did not build here; both runs draw fixed-function"
shoot fixed No
grep -q "Shader programs on" "$WORK/fixed.log" && fail "use_shader=No still built the programs"
shoot hidden Yes --hidden-hud

python3 - "$WORK/shader.png" "$WORK/fixed.png" "$WORK/hidden.png" "$(grep -c 'Shader programs on' "$WORK/shader.log")" <<'EOF' || fail "screenshot pixels"
import sys
from pngread import read_png

def mean(rows, x0, x1, y0, y1):
    px = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return [sum(p[k] for p in px) / len(px) for k in range(3)]

def dist(a, b):
    return sum(abs(a[k] - b[k]) for k in range(3))

def count(rows, x0, x1, y0, y1, test):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(rows[y][x]))

def groups(rows, x0, x1, y0, y1, test):
    seen, n = set(), 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            if (x, y) in seen or not test(rows[y][x]): continue
            n += 1
            stack = [(x, y)]
            while stack:
                px, py = stack.pop()
                if (px, py) in seen or not (x0 <= px < x1 and y0 <= py < y1) or not test(rows[py][px]): continue
                seen.add((px, py))
                stack += [(px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)]
    return n

needle = lambda p: p[0] > 150 and p[1] < 12 and p[2] < 12
green = lambda p: p[1] > 200 and p[0] < 80 and p[2] < 80
arrow = lambda p: p[0] > 200 and p[1] < 40 and p[2] < 40

def hud(path):
    w, h, rows = read_png(path)
    H = h / 2
    dial, board, side = 0.23340251 * H, 0.6227179 * H, 0.46680503 * H
    red = count(rows, int(w - 2 * dial), w, int(h - 2 * dial), h, needle)
    top, bottom = int(h - 0.8125 * board), int(h - 0.125 * board)
    inside = rows[(top + bottom) // 2 + int(0.15 * board)][int(board * 0.15)]
    frame = rows[(top + bottom) // 2][2]
    has_board = max(inside) < 70 and min(frame) > 170
    dots = groups(rows, int(w - side), w, 0, int(side), green)
    arrows = count(rows, int(w - side), w, 0, int(side), arrow)
    return w, h, rows, red, has_board, dots, arrows

shots = {}
for name, path in zip(("shader", "fixed", "hidden"), sys.argv[1:4]):
    w, h, rows, red, board, dots, arrows = hud(path)
    shots[name] = rows
    print(f"{name}: {red} needle pixels, pit board {board}, {dots} green dots, {arrows} arrow pixels")
    if name == "hidden":
        assert red == 0 and not board and dots == 0 and arrows == 0, "--hidden-hud still draws the display"
        continue
    assert red >= 20 and board and dots <= 1 and arrows >= 3, f"{name}: the display is incomplete"
    # render_race's checks: sky over ground, the bike standing out.
    sky = mean(rows, 0, w, h // 10, h // 5)
    ground = mean(rows, 0, w, h * 3 // 5, h * 7 // 10)
    assert dist(sky, ground) > 60 and sky[2] > sky[0], f"{name}: sky {sky} ground {ground}"
    y0, y1 = h * 11 // 20, h * 3 // 4
    side_colour = mean(rows, 0, w // 6, y0, y1)
    def unlike(x0, x1):
        px = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
        return sum(1 for p in px if dist(p, side_colour) > 90) / len(px)
    bike, beside = unlike(w * 9 // 20, w * 11 // 20), unlike(0, w // 6)
    assert bike > 0.15 and bike > 3 * beside, f"{name}: bike {bike:.2f} against ground {beside:.2f}"

if sys.argv[4] != "0":
    a, b = shots["shader"], shots["fixed"]
    differ = sum(1 for y in range(h * 11 // 20, h * 3 // 4) for x in range(w * 9 // 20, w * 11 // 20)
                 if dist(a[y][x], b[y][x]) > 24)
    print(f"{differ} pixels of the bike differ between the shader and fixed-function pictures")
    assert differ > 50, "the shader programs change nothing on the bike"
EOF
echo "hud_game: display in both drawing paths, hidden with --hidden-hud"
