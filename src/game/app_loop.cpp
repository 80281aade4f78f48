// Frame timing and the ticks of one main-loop pass.
//
// The loop owns time: frames vary, ticks never do. Each pass grants the
// frame its wall-clock duration (never less than one tick: a short frame
// sleeps the rest; never more than 0.125 s: a stall does not make the game
// race through more than 16 ticks), and then runs every whole tick up to the
// granted time. Each tick sees only the input that happened before it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "game/app.h"
#include "game/app_network.h"
#include "game/app_seams.h"
#include "render/render.h"
#include "game/app_sound.h"
#include "game/app_race.h"
#include "core/log.h"
#include "data/settings.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/window.h"
#include "sim/bike.h"
#include "sim/controls.h"

namespace {

struct ControlBindingRow {
    int binding;
    int input;
    float sign;
};

const ControlBindingRow kControlBindings[] = {
    {bind_left, input_steering, 1.0f},
    {bind_right, input_steering, -1.0f},
    {bind_throttle, input_throttle, 1.0f},
    {bind_front_brake, input_front_brake, 1.0f},
    {bind_rear_brake, input_rear_brake, 1.0f},
    {bind_upshift, input_shift, 1.0f},
    {bind_downshift, input_shift, -1.0f},
    {bind_clutch, input_clutch, 1.0f},
    {bind_dab, input_dab, 1.0f},
    {bind_back_up, input_back_up, 1.0f},
    {bind_lean_forward, input_lean, -1.0f},
    {bind_lean_backward, input_lean, 1.0f},
};

double real_now() {
    return clock_seconds(clock_now());
}

void real_sleep(double seconds) {
    if (seconds <= 0) return;
    sleep_until(clock_from_seconds(real_now() + seconds));
}

// Hands the nine inputs to the viewed bike's rider controls.
void apply_rider_inputs(AppState& app, BikeState& bike) {
    const float* in = app.control_inputs;
    set_steer(bike, seam_reversed_steering() ? -in[input_steering] : in[input_steering]);
    set_front_brake(bike, in[input_front_brake]);
    set_rear_brake(bike, in[input_rear_brake]);
    set_throttle(bike, in[input_throttle]);
    if (seam_sticky_dab()) {
        // Each press of the dab control flips the foot down or up.
        if (app.last_dab_input < 0.5f && in[input_dab] >= 0.5f)
            app.sticky_dab_on = !app.sticky_dab_on;
        set_dab(bike, app.sticky_dab_on ? 1.0f : 0.0f);
    } else {
        set_dab(bike, in[input_dab]);
    }
    app.last_dab_input = in[input_dab];
    set_backup(bike, in[input_back_up]);
    set_lean(bike, in[input_lean]);
    // Letting the lever out is gradual (4 per second); pulling it in is at once.
    float target = std::clamp(1.0f - in[input_clutch] * 8.0f / 7.0f, 0.0f, 1.0f);
    float current = bike.inputs.clutch;
    if (target <= current)
        set_clutch(bike, target);
    else
        set_clutch(bike, std::min(1.0f, std::min(target,
                                                 current + static_cast<float>(4.0 * kTickLength))));
    float shift = in[input_shift];
    set_shift(bike, shift > 0.5f ? 1 : shift < -0.5f ? -1 : 0);
}

}  // namespace

void start_binding_capture(AppState& app, int binding) {
    stop_binding_capture(app);
    if (binding < 0 || binding >= binding_count) return;
    app.capturing_binding = true;
    app.capture_binding = binding;
    for (int d = 0; d < input_device_count(); d++) {
        const InputDevice* dev = input_device(d);
        if (!dev->connected || dev->kind == DeviceKind::Cursor) continue;
        for (int a = 0; a < dev->axis_count; a++) {
            std::string name = dev->name + ".axis[" + std::to_string(a) + "]";
            int handle = open_axis(name.c_str());
            if (handle >= 0) app.capture_axes.push_back({handle, name});
        }
    }
}

void stop_binding_capture(AppState& app) {
    for (const CaptureAxis& c : app.capture_axes) close_axis(c.handle);
    app.capture_axes.clear();
    app.capturing_binding = false;
    app.capture_binding = -1;
}

void watch_capture_axes(AppState& app) {
    const CaptureAxis* best = nullptr;
    float best_size = 0.5f;
    for (const CaptureAxis& c : app.capture_axes) {
        float size = std::fabs(read_axis(c.handle) / 32768.0f);
        if (size > best_size) {
            best = &c;
            best_size = size;
        }
    }
    if (!best) return;
    Binding& b = settings().bindings[app.capture_binding];
    if (b.axis >= 0) close_axis(b.axis);
    b.axis_name = intern_string(best->name.c_str());
    b.axis = open_axis(b.axis_name);
    b.key_name = nullptr;
    b.key_resolved = false;
    b.key_code = 0;
    if (app.options.debug_level >= 1) log_printf("Done watching pots\n");
    stop_binding_capture(app);
}

LoopClock real_loop_clock() {
    LoopClock c;
    c.now = real_now;
    c.sleep_for = real_sleep;
    return c;
}

int frame_histogram_bin(double elapsed) {
    for (int k = 0; k <= 6; k++)
        if (elapsed < std::ldexp(kTickLength, k)) return k;
    return 7;
}

double catch_up_factor(double lag, bool before_gate_drop) {
    if (lag < 0) return 0.5 + 0.5 * std::clamp(lag + 1.0, 0.0, 1.0);
    if (before_gate_drop) return 1.0 + 3.0 * std::clamp(lag, 0.0, 1.0);
    return 1.0 + 0.125 * std::clamp(8.0 * lag, 0.0, 1.0);
}

double time_frame(AppState& app, const LoopClock& clock) {
    FrameClock& fc = app.clock;
    bool counted = false;
    double now, elapsed;
    for (;;) {
        now = clock.now();
        elapsed = now - fc.last_frame_time;
        if (!counted) {
            fc.histogram[frame_histogram_bin(elapsed)]++;
            counted = true;
        }
        if (!app.connected && app.options.lock_fps > 0) {
            double frame = 1.0 / app.options.lock_fps;
            if (elapsed < frame) {
                clock.sleep_for(frame - elapsed);
                now = clock.now();
            }
            elapsed = frame;
            break;
        }
        if (!app.connected && app.options.warp) {
            elapsed = 100 * kTickLength;
            break;
        }
        if (elapsed >= kTickLength) {
            elapsed = std::min(elapsed, kLongestFrame);
            break;
        }
        clock.sleep_for(kTickLength - elapsed);
    }
    fc.shortest = std::min(fc.shortest, elapsed);
    fc.longest = std::max(fc.longest, elapsed);
    // Connected, the local clock closes on the server's: faster while
    // behind (much faster before the gate drop), slower while ahead.
    if (app.connected) {
        const RaceState& race = race_state();
        elapsed *= catch_up_factor(network_lag(), race.sim.tick < race.rules.start_tick);
    }
    fc.target_time += elapsed;
    fc.total_time += elapsed;
    fc.last_frame_time = now;
    return now;
}

double engine_sound_factor(bool paused, bool editor_view, bool menu_open, bool viewed_live) {
    if (paused || editor_view) return 0.0;
    if (menu_open) return viewed_live ? 0.0 : 0.25;
    return 1.0;
}

double engine_sound_gain(double factor, double volume, double comp_volume, bool shown,
                         bool viewed) {
    if (!shown) return 0.0;
    double gain = factor * volume * 0.1;
    return viewed ? gain : gain * comp_volume * 0.1;
}

void update_engine_sounds(AppState& app) {
    const Settings& s = settings();
    double factor = engine_sound_factor(app.paused, app.view_mode == 2, seam_menu_open(),
                                        race_slot_live(app.viewed_slot));
    for (int slot : race_state().riders) {
        bool shown = race_slot_shown(race_state(), slot);
        feed_engine_sound(app, slot,
                          engine_sound_gain(factor, s.volume.value, s.comp_volume.value, shown,
                                            slot == app.viewed_slot));
    }
    finish_engine_sounds(app);
}

void build_control_inputs(AppState& app) {
    Settings& s = settings();
    for (float& v : app.control_inputs) v = 0.0f;
    if (app.binding_key_values.size() < static_cast<size_t>(binding_count))
        app.binding_key_values.resize(binding_count, 0.0f);
    for (const ControlBindingRow& row : kControlBindings) {
        const Binding& b = s.bindings[row.binding];
        float value = 0.0f;
        if (b.key_resolved) value += app.binding_key_values[static_cast<size_t>(row.binding)];
        if (b.axis >= 0) value += axis_binding_value(b, read_axis(b.axis));
        app.control_inputs[row.input] += row.sign * value;
    }
}

void app_tick_body(AppState& app) {
    bool live = race_slot_live(app.viewed_slot);
    bool menu = seam_menu_open();
    // The game stands still behind a menu, unless a server keeps it going.
    if (menu && live && app.options.server_address.empty()) return;
    if (app.view_mode == 2 && !app.connected) return;  // the editor's tick would run here
    bool track = race_track_loaded();
    if (!menu && track && live) {
        // Backing up restarts a time-trial attempt: once per push of the
        // control, not on every tick it stays held.
        bool backing_up = app.control_inputs[input_back_up] > 0.5f;
        if (race_state().time_trial && std::string(settings().time_trial_abort.text()) == "Yes" &&
            backing_up && !app.last_back_up_held)
            restart_time_trial_attempt(race_state());
        app.last_back_up_held = backing_up;
        if (BikeState* bike = race_slot_bike(app.viewed_slot)) apply_rider_inputs(app, *bike);
    }
    if (app.connected) app.paused = false;
    seam_network_step(app);
    if (!race_track_loaded()) app.view_mode = 5;
    if (!app.paused && race_track_loaded()) seam_simulation_tick(app);
}

// One tick, in this order:
//   1. advance the simulation time; the tick stands for the wall-clock moment
//      now - (target time - simulation time);
//   2. take the events stamped no later than that moment (the pass's newest
//      tick takes every pending event) and handle each;
//   3. while a binding is being captured, watch the axes;
//   4. rebuild the nine control inputs from the bindings;
//   5. the tick body (app_tick_body): skip behind a menu, rider controls,
//      network step, simulation tick.
void run_ticks(AppState& app, double now, TickBody body) {
    FrameClock& fc = app.clock;
    while (fc.sim_time < fc.target_time) {
        fc.sim_time += kTickLength;
        // Kept in double: a float of the wall clock loses whole ticks after
        // a day of running, and events would land in the wrong tick.
        double tick_time = now - (fc.target_time - fc.sim_time);
        // The newest tick of the pass takes everything pending.
        bool newest = !(tick_time < now);
        ClockTime limit = clock_from_seconds(tick_time);
        InputEvent e;
        while (next_event(&e, newest ? nullptr : &limit)) handle_event(app, e);
        if (app.capturing_binding) watch_capture_axes(app);
        build_control_inputs(app);
        app.ticks_run++;
        log_debug(2, "tick %d at %.4f\n", app.ticks_run, tick_time);
        body(app);
    }
}
