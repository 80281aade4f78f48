// The game's sound: opening the device (or the recording), one engine voice
// per rider fed every frame with the listener at the camera, and the sound
// track written tick by tick with --record-audio.
#pragma once

struct AppState;

// Start-up: "--record-audio FILE" opens the file and the readback device
// (88320 Hz, 690 samples a tick); otherwise, unless "--nosound", the output
// device. Any failure leaves the game silent.
void open_game_audio(AppState& app);
// One rider's engine this frame at this gain (0 silences it). The rider's
// voice is made the first time its bike is heard and remade for a new bike.
void feed_engine_sound(AppState& app, int slot, double gain);
// After every rider was fed: voices of riders no longer in the race are
// released, and the listener's motion is measured for the next frame.
void finish_engine_sounds(AppState& app);
// After a simulation tick: appends the tick's 690 samples to the recording.
void record_tick_sound(AppState& app);
// Shutdown: every voice, the device and the recording (a ".wav" gets its sizes).
void close_game_audio(AppState& app);
// The chat line's "pipe": the slot's exhaust taps first..last for a pipe of
// these lengths (ft) and reflection gain. False when the slot has no voice
// or the values make no pipe.
bool set_rider_pipe(int slot, float length, float second, float gain, int first, int last);
