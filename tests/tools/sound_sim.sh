#!/usr/bin/env bash
# rutline-sim sound and wavinfo on the shipped engine sounds, through the
# game's own synthesis and mixer with no device:
#  - gain 0 gives exact silence;
#  - a pack of 16 of the loudest class at full throttle, gain 0.64, 10 ft
#    away, clips less than 0.1% of its samples;
#  - a bike passing at 60 mph, 20 ft aside, from 400 ft before to 400 ft
#    after: its fundamental in the first second over the last is
#    (c + v) / (c - v) = 1.167 within 2% (gain 8, so that it is well above
#    the 8-bit floor 400 ft away);
#  - the WAV it writes reads back with the figures it printed, a bike on
#    the right is louder on the right, and bad arguments exit with 2.
set -euo pipefail
sim="${RUTLINE_GAME_DIR:?}/rutline-sim"
[ -f "$RUTLINE_GAME_DIR/default450f.braap" ] || { echo "skipped: no generated engine sounds"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home" HOME="$work/home"
unset QZ_HOME VEKT_OPTIONS
fail() { echo "FAIL: $*" >&2; exit 1; }
field() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
check() { python3 -c "import sys; sys.exit(0 if ($1) else 1)" || fail "$2"; }

out=$("$sim" sound --class 450f --rpm 6000 --gain 0 --seconds 1)
[ "$(field peak "$out")" = 0.0000 ] || fail "gain 0 is not silent: $out"

# Which class is loudest: the highest rms of one bike at full throttle near by.
loudest="" best=0
for c in 50 125 250 250f 450f; do
  r=$(field rms "$("$sim" sound --class "$c" --rpm 9000 --throttle 1 --distance 10 --seconds 2)")
  if python3 -c "import sys; sys.exit(0 if $r > $best else 1)"; then best=$r loudest=$c; fi
done
for rpm in 4000 9000 12000; do
  out=$("$sim" sound --class "$loudest" --voices 16 --throttle 1 --gain 0.64 --distance 10 --rpm $rpm --seconds 3)
  clipped=$(field clipped "$out")
  check "$clipped < 0.001" "16 bikes of class $loudest at $rpm rpm clip $clipped of the samples"
done
echo "ok: 16 of the loudest class ($loudest) stay under 0.1% clipped"

seconds=$(python3 -c "print(800 / 88)")
out=$("$sim" sound --class 250 --rpm 6000 --speed 60 --distance 20 --gain 8 --seconds "$seconds" --out "$work/pass.wav")
first=$(field fundamental "$("$sim" wavinfo "$work/pass.wav" --to 1)")
last=$(field fundamental "$("$sim" wavinfo "$work/pass.wav" --from "$(python3 -c "print($seconds - 1)")")")
ratio=$(python3 -c "print($first / $last)")
check "abs($ratio / ((1140.63 + 88) / (1140.63 - 88)) - 1) < 0.02" "pass-by pitch ratio $ratio ($first / $last Hz)"
echo "ok: pass-by pitch ratio $ratio"

# The file holds what was printed.
again=$("$sim" wavinfo "$work/pass.wav")
[ "$(field rms "$again")" = "$(field rms "$out")" ] || fail "wavinfo reads '$again', sound printed '$out'"
[ "$(field seconds "$again")" = "$(python3 -c "print(f'{round($seconds * 60) / 60:.3f}')")" ] || fail "length: $again"

# Sides, in stereo.
out=$("$sim" sound --class 125 --rpm 8000 --stereo --side right --distance 15 --seconds 1)
check "$(field right_rms "$out") > 3 * $(field left_rms "$out")" "a bike on the right: $out"
out=$("$sim" sound --class 125 --rpm 8000 --stereo --side left --distance 15 --seconds 1)
check "$(field left_rms "$out") > 3 * $(field right_rms "$out")" "a bike on the left: $out"

for args in "--rpm fast" "--voices 0" "--side up" "--throttle" "--bike no-such-bike"; do
  set +e
  # shellcheck disable=SC2086
  "$sim" sound $args >/dev/null 2>"$work/err"
  status=$?
  set -e
  [ $status -eq 2 ] || fail "'sound $args' exits $status"
  [ -s "$work/err" ] || fail "'sound $args' says nothing"
done
set +e
"$sim" wavinfo "$work/none.wav" >/dev/null 2>&1
[ $? -eq 2 ] || fail "wavinfo on a missing file"
set -e
echo "ok: rutline-sim sound and wavinfo"
