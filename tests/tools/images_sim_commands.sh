#!/usr/bin/env bash
# rutline-sim image and model against a small data folder made here: every
# texture format the game loads comes back as a PNG with the right shape,
# and a model prints its mesh chain and level-of-detail distances.
set -euo pipefail
sim="${RUTLINE_GAME_DIR:?}/rutline-sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data"
mkdir -p "$data/colors" "$work/home"
export QZ_HOME="$data" XDG_DATA_HOME="$work/home" HOME="$work/home"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect OUTPUT LINE
  grep -qxF -- "$2" <<<"$1" || fail "missing '$2' in:"$'\n'"$1"
}

# 4 x 2 RGBA image, K7-coded: first byte of each channel, then differences.
printf 'K7 # a flag\n4 2\n' >"$data/flag.k7"
head -c 32 /dev/zero | tr '\0' '\1' >>"$data/flag.k7"
out=$("$sim" image @flag.k7 "$work/flag.png")
expect "$out" "width 4"
expect "$out" "height 2"
expect "$out" "channels 4"
expect "$out" "levels 3"
expect "$out" "markers none"

# The PNG it wrote loads back, with a sidecar next to it.
cp "$work/flag.png" "$data/sky.png"
printf '[mip_max_alpha]\n[compress]\n' >"$data/sky.info"
out=$("$sim" image @sky.png "$work/sky.png")
expect "$out" "markers [mip_max_alpha] [compress]"
cmp -s "$work/flag.png" "$work/sky.png" || fail "PNG did not round-trip"

# PPM (text), a link and an animated sequence.
printf 'P3\n# grey\n2 2\n255\n9 9 9 9 9 9 9 9 9 9 9 9\n' >"$data/grey.ppm"
out=$("$sim" image @grey.ppm "$work/grey.png")
expect "$out" "channels 3"
printf 'LINK sky.png\n' >"$data/alias.png"
out=$("$sim" image @alias.png "$work/alias.png")
expect "$out" "source @sky.png"
{ printf 'ANIM1 2 2 8 0\n1 0\nK7 4 2\n'; head -c 32 /dev/zero; printf '\nPNG\n@sky.png\n'; } >"$data/wave.seq"
out=$("$sim" image @wave.seq "$work/wave.png")
expect "$out" "animation 2 frames 2 images"

# Non-power-of-two warning, and failures.
printf 'K6 3 1\n123456789' >"$data/odd.k6"
out=$("$sim" image @odd.k6 "$work/odd.png")
expect "$out" "Warning: Non power of 2 texture '@odd.k6'"
printf 'P6 100000 100000 255\n' >"$data/huge.ppm"
if "$sim" image @huge.ppm "$work/huge.png" 2>"$work/err"; then fail "huge PPM accepted"; fi
grep -q "Can't get PPM dimensions" "$work/err" || fail "no message for the huge PPM"
if "$sim" image @absent.png "$work/absent.png" 2>/dev/null; then fail "missing texture accepted"; fi

# A model with two lower-detail siblings and a marker mesh.
tri='0 0 0 0 0 1 0 0
1 0 0 0 0 1 1 0
0 1 0 0 0 1 0 1
0 1 2'
printf 'KM1\n32 1 1 1 1 3 1\n%s\n-1 1 1 1 1 3 1\n%s\n' "$tri" "$tri" >"$data/frame.km"
printf 'KM1\n8 1 1 1 1 3 1\n%s\n' "$tri" >"$data/frame_lod3.km"
printf 'KM1\n8 1 1 1 1 3 1\n%s\n' "$tri" >"$data/frame_lod5.km"
out=$("$sim" model @frame.km)
expect "$out" "model @frame.km: version 1, 2 meshes, 1 drawn"
expect "$out" "mesh 0: shininess 32 vertices 3 triangles 1 bones 0"
expect "$out" "mesh 1: shininess -1 vertices 3 triangles 1 bones 0"
expect "$out" "lod 8 @frame_lod3.km: 1 meshes"
expect "$out" "lod 32 @frame_lod5.km: 1 meshes"
printf 'KM1\n32 1 1 1 1 3 1\n%s\n' "0 0 0 0 0 1 0 0 0 1 9" >"$data/bad.km"
if "$sim" model @bad.km 2>/dev/null; then fail "bad model accepted"; fi
echo "ok"
