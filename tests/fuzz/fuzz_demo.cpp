// Fuzzes the demo reader: the header, every block or frame, and playback of
// the whole file with seeks both ways, posing each played rider.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "replay/demo.h"
#include "sim/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reason;
    // A file that fails to open just ends the run.
    if (!open_playback_bytes("fuzz.qzdemo", std::vector<uint8_t>(data, data + size), reason))
        return 0;
    ReplayState& rs = replay_state();
    // replay_state() is shared across runs, so its history is cleared before this playback fills
    // it.
    clear_history(rs.history);
    RecordScale scale;
    scale.width = 2048;
    scale.y_min = -16;
    scale.y_range = 300;
    set_replay_scale(scale);
    // Posing happens only when this lookup gives a model, as the loop condition below checks.
    const BikeModel* model = resolve_bike_model("");
    // Riders are placed slot by slot until place_demo_rider refuses one.
    for (int slot = 0; place_demo_rider(slot); ++slot) {
    }
    int clock = 0;
    // At most 2000 steps, so a demo that never ends still stops.
    for (int step = 0; step < 2000 && !rs.player.ended; ++step) {
        demo_playback_step(clock);
        // One seek back at step 50 and one forward at step 60 cover both directions.
        if (step == 50) clock = seek_playback(clock, -1.0);
        if (step == 60) clock = seek_playback(clock, 1.0);
        for (int o = 0; o < int(rs.player.header.riders.size()) && o < 4 && model; ++o) {
            PoseSample s;
            if (sample_history(rs.history.slots[size_t(o)], clock, rs.version, s))
                (void)decode_body_poses(*model, s.pose, rs.scale);
        }
        clock += 64;
    }
    close_playback();
    return 0;
}
