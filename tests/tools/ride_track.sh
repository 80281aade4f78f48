# Riding a track folder of the generated game data from its starting gates:
# three bikes leave the gates side by side and ride on without crashing.
source "$(dirname "$0")/ride_lib.sh"
track=$(cd "$RUTLINE_GAME_DIR" && for d in practice */; do [ -f "${d%/}/terrain.hf" ] && [ -f "${d%/}/timing_gates" ] && { echo "${d%/}"; break; }; done)
if [ -z "$track" ]; then echo "no track in $RUTLINE_GAME_DIR: nothing to ride"; exit 0; fi
export QZ_HOME=$RUTLINE_GAME_DIR
ride track --track "$track" --riders 3 --seconds 8 --do '0 cruise=20'
check track 'crashes == 0 && upright == 1 && distance > 100' "rides $track from the gates"
grep -q '^summary rider=2 ' "$WORK/track" || { echo "FAIL: track: no summary for the third rider"; FAILED=1; }
finish
