# rutline-mkdata: a fresh run gives byte for byte the game data the build
# made, holds everything the game loads by name, and a run that cannot
# write its output fails without leaving the "gamedata" marker behind.
set -uo pipefail
GAME_DIR=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}
MKDATA=$GAME_DIR/../tools/mkdata/rutline-mkdata
[ -x "$MKDATA" ] || { echo "FAIL: no generator at $MKDATA"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$MKDATA" >/dev/null 2>"$WORK/err" && fail "no output folder accepted"
grep -q "usage: rutline-mkdata" "$WORK/err" || fail "usage message: '$(cat "$WORK/err")'"

"$MKDATA" "$WORK/a" >"$WORK/log" 2>&1 || fail "generator failed: $(cat "$WORK/log")"
count=0
while IFS= read -r -d '' f; do
  name=${f#"$WORK/a/"}
  cmp -s "$f" "$GAME_DIR/$name" || fail "'$name' differs from the build's copy"
  count=$((count + 1))
done < <(find "$WORK/a" -type f -print0)
echo "ok: $count files identical to the build's game data"

# What the game asks for by name (tracks, shapes, shared models, textures).
for t in practice motocross stadium; do
  for f in terrain.hf terrain.png shading.ppm shadows.pgm tileinfo tilemap timing_gates desc lighting \
           billboards statues flaggers cameras centreline map.png; do
    [ -s "$WORK/a/$t/$f" ] || fail "track $t has no $f"
  done
done
for f in gamedata generic_frame.shp generic_fork_upper.shp generic_fork_lower.shp generic_swingarm.shp \
         generic_rider.shp front_wheel.km rear_wheel.km rider_head.km rider_body.km rider_body_fp.km \
         rider_plate.km wheels.png rider_body.png rider_head.png tach.png shifter.png pitboard.png title.png \
         font.png roost.png sky-env.ppm startgate.km startgate.ppm startgate.shp colors/white.png \
         rutline_cup.series; do
  [ -s "$WORK/a/$f" ] || fail "no $f"
done
compgen -G "$WORK/a/rider_body-*.png" >/dev/null || fail "no extra riding-gear skins"
echo "ok: tracks, shapes, models and textures present"

# An output folder that cannot be made: failure, and no marker.
touch "$WORK/file"
"$MKDATA" "$WORK/file/sub" >/dev/null 2>&1 && fail "writing under a plain file succeeded"
[ -e "$WORK/file/sub/gamedata" ] && fail "marker written after a failed run"
# A run that fails part way removes the marker an earlier run left, so the
# game never takes half-written data for complete.
mkdir -p "$WORK/b" && echo old >"$WORK/b/gamedata" && touch "$WORK/b/practice"
"$MKDATA" "$WORK/b" >/dev/null 2>&1 && fail "a run that could not write a track succeeded"
[ -e "$WORK/b/gamedata" ] && fail "the old marker survived a failed run"
echo "ok: unwritable output fails"
