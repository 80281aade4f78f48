# The game's engine sound end to end, under a virtual X server:
#  - with SDL's disk audio driver the output file fills at the output rate
#    (8-bit stereo at "sound-rate") and is not silent;
#  - "volume=0" in the settings file gives nothing but silence (128);
#  - "--nosound" opens no device at all;
#  - with no audio device the game runs silent and shuts down cleanly;
#  - "--record-audio FILE.wav" writes 690 16-bit mono samples at 88320 Hz
#    for every tick, with the sizes in its header filled in at the end; one
#    that cannot be written is reported once and the game goes on.
# ctest runs this from build/tests, beside build/game.
export RUTLINE_GAME_DIR=${RUTLINE_GAME_DIR:-$PWD/../game}
source "$(dirname "$0")/foundation_lib.sh"

[ -f "$GAME_DIR/default450f.braap" ] || { echo "skipped: no generated engine sounds in $GAME_DIR"; exit 0; }
[ -d "$GAME_DIR/practice" ] || { echo "skipped: no generated practice track in $GAME_DIR"; exit 0; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing"; exit 0; }
command -v python3 >/dev/null || { echo "skipped: python3 is missing"; exit 0; }
unset QZ_HOME

# run_game SECONDS ARGS...: starts the game on the practice track under
# Xvfb, lets it run SECONDS after the main loop begins, stops it with
# SIGTERM. Its exit status lands in $WORK/status, the output file's size
# at the start and end of the wait in $WORK/sizes (when $DISK is set).
cat > "$WORK/run.sh" <<'EOF'
set -u
secs=$1; shift
"$GAME" --track practice --width 320 --height 240 "$@" 2> "$WORK/stderr" &
pid=$!
for _ in $(seq 1 2400); do grep -q "Entering the main loop" "$LOG" 2>/dev/null && break; sleep 0.1; done
sleep 1
size() { stat -c %s "${DISK:-/dev/null}" 2>/dev/null || echo 0; }
echo "$(size) $(date +%s.%N)" > "$WORK/sizes"
sleep "$secs"
echo "$(size) $(date +%s.%N)" >> "$WORK/sizes"
# A slow build (sanitizers, one rasteriser thread) may draw a frame a
# second: give the engines time to be heard before stopping.
if [ -n "${WAIT_SOUND:-}" ]; then
  for _ in $(seq 1 90); do
    python3 -c "import sys; sys.exit(0 if any(b != 128 for b in open('$DISK', 'rb').read()) else 1)" && break
    sleep 1
  done
fi
kill -TERM $pid
wait $pid
echo $? > "$WORK/status"
EOF
run_game() {
  rm -rf "$HOME_DIR" "$WORK/status"
  mkdir -p "$HOME_DIR"
  [ -n "${CONFIG:-}" ] && printf '%s\n' "$CONFIG" > "$HOME_DIR/config"
  xvfb-run -a -s "-screen 0 320x240x24" bash "$WORK/run.sh" "$@" || true
  if [ "$(cat "$WORK/status" 2>/dev/null)" != 0 ]; then
    echo "--- stderr:"; grep -v '^CRITICAL' "$WORK/stderr" | tail -40
    fail "the game did not shut down cleanly: status $(cat "$WORK/status" 2>/dev/null) ($*)"
  fi
}
export GAME WORK LOG

# 1. Disk driver: fills at the output rate, not silent.
export SDL_AUDIODRIVER=disk DISK=$WORK/disk.raw SDL_DISKAUDIOFILE=$WORK/disk.raw
WAIT_SOUND=1 run_game 4
grep -q "Audio opened!" "$LOG" || fail "no audio device opened"
grep -q "Found a " "$LOG" || fail "the device is not named in the log"
python3 - "$WORK/sizes" "$DISK" <<'PY' || fail "disk output"
import sys
(s1, t1), (s2, t2) = [map(float, l.split()) for l in open(sys.argv[1])]
rate = (s2 - s1) / (t2 - t1) / 2  # 8-bit stereo
data = open(sys.argv[2], "rb").read()
sounding = sum(1 for b in data if b != 128) / max(1, len(data))
print(f"disk output: {rate:.0f} frames/s, {sounding:.1%} not silent")
# SDL's disk driver sleeps a buffer's length after writing each one, so a
# busy machine makes it slower, never faster.
if not 22050 * 0.6 < rate < 22050 * 1.15: sys.exit("rate %.0f, wanted about 22050" % rate)
if sounding == 0: sys.exit("the output is silent")
PY

# 2. Volume 0: silence, exactly.
CONFIG="volume=0.000000" run_game 3
python3 - "$DISK" <<'PY' || fail "volume 0 still sounds"
import sys
data = open(sys.argv[1], "rb").read()
if not data: sys.exit("no output at all")
loud = sum(1 for b in data if b != 128)
if loud: sys.exit(f"{loud} of {len(data)} bytes are not 128")
PY
echo "ok: volume 0 is silent"

# 3. --nosound opens nothing.
rm -f "$DISK"
run_game 1 --nosound
grep -q "Opening waveOut audio" "$LOG" && fail "--nosound opened the device"
[ -e "$DISK" ] && fail "--nosound wrote sound"
echo "ok: --nosound opens nothing"

# 4. No audio device: silent, and the game goes on.
export SDL_AUDIODRIVER=no-such-driver
unset DISK
run_game 2
grep -q "No audio device" "$LOG" || fail "a missing device is not reported"
grep -q "Audio opened!" "$LOG" && fail "audio opened without a device"
echo "ok: no device, no sound, no trouble"

# 5. The recording: 690 samples a tick at 88320 Hz.
export SDL_AUDIODRIVER=dummy
run_game 3 --record-audio "$WORK/ride.wav"
grep -q "Opening readback audio" "$LOG" || fail "the recording did not open readback audio"
grep -q "Opening waveOut audio" "$LOG" && fail "the recording also opened the device"
ticks=$(sed -n 's/.*Recorded [0-9]* samples of sound (\([0-9]*\) ticks).*/\1/p' "$LOG")
[ -n "$ticks" ] && [ "$ticks" -gt 10 ] || fail "recorded ticks: '$ticks'"
python3 - "$WORK/ride.wav" "$ticks" <<'PY' || fail "the recording"
import struct, sys
data = open(sys.argv[1], "rb").read()
ticks = int(sys.argv[2])
riff, size, wave, fmt, flen, pcm, ch, rate, brate, align, bits, tag, dlen = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
assert riff == b"RIFF" and wave == b"WAVE" and tag == b"data", "header"
assert (pcm, ch, rate, bits) == (1, 1, 88320, 16), (pcm, ch, rate, bits)
assert dlen == ticks * 690 * 2 == len(data) - 44, (dlen, ticks, len(data))
assert size == len(data) - 8, size
samples = struct.unpack("<%dh" % (dlen // 2), data[44:])
assert any(samples), "the recording is silent"
print(f"recording: {ticks} ticks, {len(samples)} samples at 88320 Hz")
PY
echo "ok: engine sound through the game"

# 6. A recording that cannot be written: one message, and the game goes on
#    (playing through the device, as without the option).
run_game 1 --record-audio /proc/no-such-folder/ride.wav
n=$(grep -c "Can't open the sound recording '/proc/no-such-folder/ride.wav'" "$LOG")
[ "$n" = 1 ] || fail "the failed recording was reported $n times"
echo "ok: a recording that cannot be written is reported once"
