# Ruts on a generated track: a bike on full throttle from the gates with
# erosion on digs the ground, moving soil without making or losing it; with
# erosion off nothing is dug. Either way the track's files and its digest are
# as they were: ruts live in memory only.
source "$(dirname "$0")/ride_lib.sh"
track=motocross
[ -f "$RUTLINE_GAME_DIR/$track/terrain.hf" ] || { echo "no $track track in $RUTLINE_GAME_DIR: nothing to ride"; exit 0; }
export QZ_HOME=$RUTLINE_GAME_DIR
digest() { "$SIM" info "$track" | sed -n 's/^digest: //p'; }
sums() { (cd "$RUTLINE_GAME_DIR/$track" && find . -type f | sort | xargs md5sum); }
digest_before=$(digest)
sums_before=$(sums)

# ruts NAME KEY: a value of the ruts (or roost) line of ride NAME.
ruts() { grep "^$3 " "$WORK/$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

ride on --track "$track" --erode 100 --seconds 8 --do '0 throttle=1'
ride off --track "$track" --erode 0 --seconds 8 --do '0 throttle=1'
ride noroost --track "$track" --roostfrequency 0 --seconds 4 --do '0 throttle=1'

dug=$(ruts on dug ruts) volume=$(ruts on dug_volume ruts) change=$(ruts on volume_change ruts)
echo "erode 100: dug=$dug dug_volume=$volume volume_change=$change"
awk -v d="$dug" -v v="$volume" -v c="$change" 'BEGIN {
  if (d + 0 <= 0 || v + 0 <= 0) exit 1
  if (c < 0) c = -c
  exit !(c <= 0.03 * v) }' || { echo "FAIL: erode 100 digs nothing or makes soil"; FAILED=1; }
[ "$(ruts off dug ruts)" = 0 ] && [ "$(ruts off recorded ruts)" = 0 ] && [ "$(ruts off volume_change ruts)" = 0.0000 ] ||
  { echo "FAIL: erode 0 changed the ground"; grep '^ruts ' "$WORK/off"; FAILED=1; }
[ "$(ruts on spawned roost)" -gt 0 ] && [ "$(ruts noroost spawned roost)" = 0 ] ||
  { echo "FAIL: roost frequency not followed"; grep '^roost ' "$WORK/on" "$WORK/noroost"; FAILED=1; }

"$SIM" ride --track "$track" --erode nonsense >"$WORK/bad" 2>&1 && { echo "FAIL: a bad --erode was taken"; FAILED=1; }
grep -q '^Bad arg for --erode$' "$WORK/bad" || { echo "FAIL: no message for a bad --erode"; cat "$WORK/bad"; FAILED=1; }

[ "$(digest)" = "$digest_before" ] || { echo "FAIL: the track digest changed"; FAILED=1; }
[ "$(sums)" = "$sums_before" ] || { echo "FAIL: the track's files changed"; FAILED=1; }
finish
