# rutline-sim tracks / info over the built game data: every listed track
# loads headless, prints a complete summary and the same digest every time.
# Without tracks in the game data the listing must say so and fail.
set -uo pipefail
SIM=${RUTLINE_GAME_DIR:?RUTLINE_GAME_DIR is not set}/rutline-sim
[ -x "$SIM" ] || { echo "FAIL: no runner at $SIM"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME=$WORK/xdg HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
unset QZ_HOME VEKT_LOGFILE
fail() { echo "FAIL: $*"; exit 1; }

# A data folder with no track.
mkdir -p "$WORK/empty"
QZ_HOME=$WORK/empty "$SIM" tracks >"$WORK/out" 2>"$WORK/err" && fail "tracks succeeded with no tracks"
grep -qx "No tracks found" "$WORK/err" || fail "no-tracks message: '$(cat "$WORK/err")'"
"$SIM" info >/dev/null 2>&1 && fail "info without a track name succeeded"
QZ_HOME=$WORK/empty "$SIM" info nowhere >/dev/null 2>"$WORK/err" && fail "info on a missing track succeeded"
grep -q "can't load track 'nowhere'" "$WORK/err" || fail "missing-track message: '$(cat "$WORK/err")'"

# A track in the home folder with more starting gates than the file holds:
# it loads without timing, and says why on stderr (not with --quiet).
T=$XDG_DATA_HOME/Rutline/tracks/crowded
mkdir -p "$T"
printf '2 2.0 0 10\n' >"$T/terrain.hf"
{ printf 'P6\n9 9\n255\n'; head -c 243 /dev/zero; } >"$T/shadingx2.ppm"
printf 'texture @dirt.png\naddtile\n' >"$T/tileinfo"
{ printf 'startinggate:\n'; for i in $(seq 161); do printf '[4 0 4] 0\n'; done
  printf 'checkpoints:\n4 [8 0 8] [0 0 1]\nfirstlap:\n0\nnormallap:\n0\n'; } >"$T/timing_gates"
QZ_HOME=$WORK/empty "$SIM" info tracks/crowded >"$WORK/info" 2>"$WORK/err" || fail "crowded: $(cat "$WORK/err")"
grep -qx "timing: none" "$WORK/info" || fail "crowded timing: $(cat "$WORK/info")"
grep -q "timing_gates': more than 160 starting gates; the track has no timing" "$WORK/err" ||
  fail "crowded message: '$(cat "$WORK/err")'"
QZ_HOME=$WORK/empty "$SIM" info --quiet tracks/crowded >/dev/null 2>"$WORK/err" || fail "crowded --quiet"
[ ! -s "$WORK/err" ] || fail "--quiet still printed: '$(cat "$WORK/err")'"
rm -rf "$T"

# The built game data, when it has tracks.
if ! "$SIM" tracks >"$WORK/list" 2>"$WORK/err"; then
  grep -qx "No tracks found" "$WORK/err" || fail "tracks: '$(cat "$WORK/err")'"
  echo "the built game data holds no track yet"
  exit 0
fi
keys="track|size exponent|spacing|extent|lowest|highest|tile types|gates|checkpoints|first lap entries|normal lap entries|digest"
while IFS=$'\t' read -r folder desc; do
  [ -n "$desc" ] || fail "track '$folder' has no description"
  "$SIM" info "$folder" >"$WORK/info" 2>"$WORK/err" || fail "info $folder: $(cat "$WORK/err")"
  [ "$(grep -cE "^($keys): " "$WORK/info")" = 12 ] || fail "info $folder is incomplete: $(cat "$WORK/info")"
  grep -qE '^digest: [0-9a-f]{40}$' "$WORK/info" || fail "info $folder: bad digest line"
  "$SIM" info "$folder" | cmp -s - "$WORK/info" || fail "info $folder differs between two runs"
  echo "ok $folder ($desc): $(grep '^digest' "$WORK/info")"
done <"$WORK/list"
