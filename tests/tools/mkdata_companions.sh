#!/usr/bin/env bash
# The generated normal and specular maps: every bike, wheel, rider and helmet
# skin has both (a link to its layout's pair), so has every ground tile, the
# normal maps decode to unit normals within 2 %, point out of the surface, and the chrome keeps the
# model's own shininess (specular alpha 255). The courses carry a puddle decal with both maps, named and laid out as
# the ground tiles' ("_tnorm", "_tspec": strength in red, exponent in green). The bikes' and riders' models
# have lower-detail versions for 32 ft on, with fewer triangles.
set -uo pipefail
# The picture checks import pngread.py from here (no bytecode left beside it).
export PYTHONPATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) PYTHONDONTWRITEBYTECODE=1
GAME_DIR=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}
[ -f "$GAME_DIR/gamedata" ] || { echo "skipped: no generated game data"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing"; exit 0; }
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for skin in crf450v2013 crf450v2013-black kx125-white wheels-gold rider_body-red rider_head-yellow; do
  for kind in norm spec; do
    f="$GAME_DIR/${skin}_$kind.png"
    [ -s "$f" ] || fail "no $f"
  done
done
for kind in "" _tnorm _tspec; do
  [ -s "$GAME_DIR/puddle$kind.png" ] || fail "no puddle$kind.png"
done
grep -q "^\[.*\] .* @puddle.png$" "$GAME_DIR/motocross/decals" || fail "motocross has no puddle decal"
grep -qx "LINK @bike_norm.png" "$GAME_DIR/kx125-white_norm.png" || fail "kx125-white_norm.png is not a link to the bike's map"
grep -qx "LINK @tiles/mud_tspec.png" "$GAME_DIR/tiles/mud-grass-0110_tspec.png" || fail "a transition tile does not share its ground's specular map"

python3 - "$GAME_DIR" <<'PY' || fail "map contents"
import sys
from pngread import read_png

d = sys.argv[1]
for name in ("bike", "wheels", "rider_body", "rider_head", "puddle"):
    # The puddle is a decal: its maps go by the ground tiles' names.
    map_name = f"{name}_tnorm.png" if name == "puddle" else f"{name}_norm.png"
    w, h, rows = read_png(f"{d}/{map_name}")
    worst, tilted = 0.0, 0
    for row in rows:
        for p in row:
            n = [c / 127.5 - 1 for c in p[:3]]
            worst = max(worst, abs(sum(c * c for c in n) ** 0.5 - 1))
            assert n[2] > 0.3, f"{name}: a normal {n} points into the surface"
            tilted += abs(n[0]) > 0.05 or abs(n[1]) > 0.05
    assert worst < 0.02, f"{map_name}: a normal {worst:.3f} off unit length"
    print(f"{map_name}: {w}x{h}, lengths within {worst:.4f}, {tilted} tilted texels")
    if name != "rider_head":
        assert tilted > 100, f"{name}: no relief at all"
# The ground tiles' detail normals (up in blue) and specular maps.
for name in ("grass", "hardpack", "loam", "dirt", "sand", "mud"):
    w, h, rows = read_png(f"{d}/tiles/{name}_tnorm.png")
    worst = max(abs(sum((c / 127.5 - 1) ** 2 for c in p[:3]) ** 0.5 - 1) for row in rows for p in row)
    assert worst < 0.02, f"tiles/{name}_tnorm.png: a normal {worst:.3f} off unit length"
    assert min(p[2] for row in rows for p in row) > 166, f"tiles/{name}_tnorm.png: a normal lies flat"
    assert len({p for row in rows for p in row}) > 20, f"tiles/{name}_tnorm.png: no relief"
    w, h, rows = read_png(f"{d}/tiles/{name}_tspec.png")
    assert max(p[0] for row in rows for p in row) > 0, f"tiles/{name}_tspec.png: no shine"
# The puddle's shine in the ground layout: strength in red, the exponent in
# green (the model layout would have its strength in green too).
w, h, rows = read_png(f"{d}/puddle_tspec.png")
centre = rows[h // 2][w // 2]
assert centre[0] > 100 and centre[1] == round((40 - 0.125) / 128 * 255), f"puddle_tspec.png centre {centre}"
# The chrome quarter of the bike (bottom right) keeps the model's shininess.
w, h, rows = read_png(f"{d}/bike_spec.png", alpha=True)
assert rows[h * 7 // 8][w * 3 // 4][3] == 255, "chrome specular alpha"
assert rows[h // 4][w // 4][3] < 255, "plastic has its own exponent"
PY

for m in crf450v2013_frame kx125_fork_upper front_wheel rider_body rider_head; do
  out=$(QZ_HOME="$GAME_DIR" XDG_DATA_HOME="$work" "$GAME_DIR/rutline-sim" model "@$m.km" 2>&1) || fail "model $m: $out"
  grep -q "^lod 32 @${m}_lod5.km" <<<"$out" || fail "$m has no lower-detail model:"$'\n'"$out"
  full=$(stat -c %s "$GAME_DIR/$m.km")
  low=$(stat -c %s "$GAME_DIR/${m}_lod5.km")
  [ "$low" -lt "$full" ] || fail "${m}_lod5.km is no smaller than the full model"
done
echo "mkdata_companions: maps present, unit length, chrome keeps its shininess; lower-detail models chained"
