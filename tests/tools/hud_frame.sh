#!/usr/bin/env bash
# The heads-up display on a frame of a real race on the generated motocross
# track, drawn offscreen by rutline-sim hud with 6 riders in chase view:
#  - the printed strings hold the pit board's place and gap and the gaps strip;
#  - the picture has red needle pixels inside the dial at the bottom right,
#    the pit board at the bottom left, and exactly one green (leader) dot on
#    the map at the top right;
#  - with --hidden-hud none of them is there;
#  - drawn with and without shader programs the frames differ on the
#    player's bike and hardly anywhere else;
#  - a one-lap race ends on the results screen.
set -uo pipefail
# The picture checks import pngread.py from here (no bytecode left beside it).
export PYTHONPATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) PYTHONDONTWRITEBYTECODE=1
sim="${RUTLINE_GAME_DIR:?}/rutline-sim"
[ -d "$RUTLINE_GAME_DIR/motocross" ] || { echo "skipped: no generated motocross track"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing (pixel checks)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home" HOME="$work/home" SDL_AUDIODRIVER=dummy
unset QZ_HOME
mkdir -p "$work/home"
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$sim" hud --track motocross --riders 6 --seconds 45 --out "$work/shown.png") || fail "hud run: $out"
grep -qE '"L1 P[2-6]"' <<<"$out" || fail "no 'L1 P<n>' line behind the leader:"$'\n'"$out"
grep -qE '"-[0-9]+\.[0-9] "' <<<"$out" || fail "no negative gap for a rider behind:"$'\n'"$out"
grep -qE '" [0-9]+ \([0-9.]+\) ' <<<"$out" || fail "no gaps strip:"$'\n'"$out"
hidden=$("$sim" hud --track motocross --riders 6 --seconds 45 --hidden-hud --out "$work/hidden.png") ||
  fail "hidden run: $hidden"
grep -q '"L1 P' <<<"$hidden" && fail "--hidden-hud still prints the pit board"

python3 - "$work/shown.png" "$work/hidden.png" <<'EOF' || fail "pixel checks"
import sys
from pngread import read_png

def count(rows, x0, x1, y0, y1, test):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(rows[y][x]))

def green_dots(rows, x0, x1, y0, y1):
    # Connected groups of pure green pixels.
    seen, groups = set(), 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            if (x, y) in seen or not is_green(rows[y][x]): continue
            groups += 1
            stack = [(x, y)]
            while stack:
                px, py = stack.pop()
                if (px, py) in seen or not (x0 <= px < x1 and y0 <= py < y1) or not is_green(rows[py][px]): continue
                seen.add((px, py))
                stack += [(px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)]
    return groups

needle = lambda p: p[0] > 150 and p[1] < 12 and p[2] < 12           # (0.75, 0, 0)
is_green = lambda p: p[1] > 200 and p[0] < 80 and p[2] < 80

results = []
for path in sys.argv[1:]:
    w, h, rows = read_png(path)
    H = h / 2
    dial, board, side = 0.23340251 * H, 0.6227179 * H, 0.46680503 * H
    red = count(rows, int(w - 2 * dial), w, int(h - 2 * dial), h, needle)
    # The board: dark inside, light frame, where the texture's rows land.
    top, bottom = int(h - 0.8125 * board), int(h - 0.125 * board)
    inside = rows[(top + bottom) // 2 + int(0.15 * board)][int(board * 0.15)]
    frame = rows[(top + bottom) // 2][2]
    has_board = max(inside) < 70 and min(frame) > 170
    dots = green_dots(rows, int(w - side), w, 0, int(side))
    results.append((red, has_board, dots))
    print(f"{path}: {red} needle pixels, pit board {has_board}, {dots} green dots")

(red, board, dots), (red_h, board_h, dots_h) = results
assert red >= 20, "no needle in the dial"
assert board, "no pit board at the bottom left"
assert dots == 1, f"{dots} green dots on the map"
assert red_h == 0 and not board_h and dots_h == 0, "--hidden-hud still draws the display"
EOF

# Shader programs on and off, at the gate: the bike in the middle of the
# lower half looks different, the sky does not.
for sh in yes no; do
  "$sim" hud --track motocross --riders 6 --seconds 2 --shader $sh --out "$work/shader_$sh.png" >/dev/null ||
    fail "hud run with --shader $sh"
done
python3 - "$work/shader_yes.png" "$work/shader_no.png" <<'EOF' || fail "shader pixel checks"
import sys
from pngread import read_png
w, h, a = read_png(sys.argv[1])
_, _, b = read_png(sys.argv[2])
def differing(x0, x1, y0, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if sum(abs(a[y][x][k] - b[y][x][k]) for k in range(3)) > 24)
bike = differing(w * 9 // 20, w * 11 // 20, h * 11 // 20, h * 3 // 4)
sky = differing(0, w // 2, h // 10, h // 5)
print(f"shaders on and off: {bike} pixels differ on the bike, {sky} in the sky")
assert bike > 50, "the bike looks the same with and without shaders"
assert sky < 20, "the sky changed with the shader setting"
EOF

# Riders cruising at 18 to 28 mph finish a lap of the course in under 110 s.
res=$("$sim" hud --track motocross --riders 6 --laps 1 --seconds 110 --out "$work/results.png") ||
  fail "results run: $res"
grep -qE '"(Unofficial|Final) Results"' <<<"$res" || fail "no results screen after one lap:"$'\n'"$res"
grep -q '"BLap"' <<<"$res" || fail "the results screen lacks its headings"
echo "hud_frame: display drawn and hidden as asked, results after one lap"
