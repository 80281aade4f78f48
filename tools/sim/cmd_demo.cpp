// rutline-sim demo: what a demo file holds, and its riders played back with
// no window.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "data/datafile.h"
#include "replay/demo.h"
#include "sim/engine.h"
#include "sim/step.h"
#include "track/track.h"

namespace {

// Miles per hour in one foot per second (3600 / 5280). For example, 44 ft/s gives 30 mph.
constexpr float kMphPerFtPerSec = 0.6818181818181818f;

const char* kHelp =
    "usage: rutline-sim demo info FILE\n"
    "       rutline-sim demo play FILE [--every S]\n"
    "\n"
    "info: the header (version, track, race length, laps, start tick), one line\n"
    "per rider, the blocks by type, the states per rider with their first and\n"
    "last tick, and where the file breaks off if it does. Status 1 for a file\n"
    "that cannot be played or is cut short.\n"
    "\n"
    "play: poses the demo's riders on its track tick by tick (no physics) and\n"
    "prints the telemetry of 'ride' for them every S seconds (default 1, 0 =\n"
    "none), 't=SECONDS rider=N x= y= z= mph= rpm= gear= lean= crashed=', and\n"
    "'message t=SECONDS TEXT' for every message in the demo.\n";

// Tries the name as given first, then the same name under @demos/.
bool read_file(const char* name, std::vector<uint8_t>& bytes) {
    if (data_read_all(name, bytes)) return true;
    std::string alt = std::string("@demos/") + name;
    return data_read_all(alt.c_str(), bytes);
}

int demo_info(const char* file) {
    std::vector<uint8_t> bytes;
    if (!read_file(file, bytes)) {
        std::fprintf(stderr, "rutline-sim demo: can't open '%s'\n", file);
        return 1;
    }
    // h.length is the header's size in bytes, so the rider data begins at that offset.
    DemoHeaderRead h = read_demo_header(bytes.data(), bytes.size());
    if (!h.ok) {
        std::printf("bad demo: %s\n", h.reason.c_str());
        return 1;
    }
    const DemoHeader& hd = h.header;
    std::printf("version %d\ntrack %s\nduration %d\nlaps %d\nstart_tick %d\nriders %zu\n",
                hd.version, hd.track.c_str(), hd.duration, hd.laps, hd.start_tick,
                hd.riders.size());
    for (size_t i = 0; i < hd.riders.size(); ++i) {
        const DemoRider& r = hd.riders[i];
        std::printf("rider %zu bike=%s number=%s name=%s\n", i, r.bike.c_str(), r.number.c_str(),
                    r.name.c_str());
    }
    // One counter per header rider. A first or last value of -1 means no state was seen for that
    // rider.
    std::vector<long> entries(hd.riders.size(), 0), first(hd.riders.size(), -1),
        last(hd.riders.size(), -1);
    bool truncated = false;
    size_t stopped = bytes.size();
    // Version 6 files hold typed blocks with tick-stamped entries. Every other version is read as
    // fixed frames, each holding one record per rider in header order.
    if (hd.version == 6) {
        DemoScan s = scan_demo_blocks(bytes.data(), bytes.size(), h.length);
        std::map<int, int> by_type;
        long strangers = 0;
        for (const DemoBlock& b : s.blocks) {
            ++by_type[b.type];
            if (b.type != kBlockStates) continue;
            for (const DemoStateEntry& e : read_demo_entries(bytes.data() + b.payload, b.length)) {
                // Entries whose ordinal reaches past the header's riders are counted, not indexed,
                // so the per-rider vectors are never overrun.
                if (e.ordinal >= int(hd.riders.size())) {
                    ++strangers;
                    continue;
                }
                size_t o = size_t(e.ordinal);
                // In version 6, first and last are game ticks. In the frame layout below they are
                // frame indexes.
                if (first[o] < 0) first[o] = e.tick;
                last[o] = e.tick;
                ++entries[o];
            }
        }
        std::printf("blocks %zu", s.blocks.size());
        // std::map keeps the block types in ascending order, so the output order is stable.
        for (const auto& [type, n] : by_type) std::printf(" type%d=%d", type, n);
        std::printf("\n");
        if (strangers) std::printf("entries for riders not in the header %ld\n", strangers);
        truncated = s.truncated;
        stopped = s.stopped_at;
    } else {
        size_t frame = hd.riders.size() * kRecordSize;
        // With zero riders the frame size is 0, so no division is done and no frames are counted.
        // For example, if a frame were 64 bytes, 200 body bytes would give 3 frames with 8 left
        // over; the file would then be marked truncated at h.length + 192.
        size_t frames = frame ? (bytes.size() - h.length) / frame : 0;
        std::printf("frames %zu\n", frames);
        for (size_t f = 0; f < frames; ++f)
            for (size_t o = 0; o < hd.riders.size(); ++o) {
                StateRecord r;
                std::memcpy(r.data(), bytes.data() + h.length + f * frame + o * kRecordSize,
                            kRecordSize);
                // A record that fails the check is skipped but still takes its place in the frame,
                // so later riders' offsets do not shift.
                if (!record_intact(r)) continue;
                if (first[o] < 0) first[o] = long(f);
                last[o] = long(f);
                ++entries[o];
            }
        truncated = frame && (bytes.size() - h.length) % frame != 0;
        stopped = h.length + frames * frame;
    }
    for (size_t o = 0; o < hd.riders.size(); ++o)
        std::printf("states rider=%zu entries=%ld first=%ld last=%ld\n", o, entries[o], first[o],
                    last[o]);
    // The whole report is printed before a cut-short file gives status 1.
    if (truncated) {
        std::printf("truncated at byte %zu\n", stopped);
        return 1;
    }
    return 0;
}

int demo_play(const char* file, double every) {
    std::vector<uint8_t> bytes;
    if (!read_file(file, bytes)) {
        std::fprintf(stderr, "rutline-sim demo: can't open '%s'\n", file);
        return 1;
    }
    std::string reason;
    // The bytes are moved into the playback and not used here again.
    if (!open_playback_bytes(file, std::move(bytes), reason)) {
        std::fprintf(stderr, "Can't play demo '%s': %s\n", file, reason.c_str());
        return 1;
    }
    const DemoHeader header = replay_state().player.header;
    auto track = std::make_unique<Track>();
    std::string error;
    if (!load_track(*track, header.track, &error)) {
        std::fprintf(stderr, "Can't play demo '%s': %s\n", file, error.c_str());
        close_playback();
        return 1;
    }
    // The record scale comes from the loaded terrain. It is set, and the history cleared, before
    // any rider is added.
    set_replay_scale(record_scale_for(track->terrain));
    reset_replay_history();
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &track->terrain);
    int riders = int(header.riders.size());
    for (int i = 0; i < riders; ++i) {
        const DemoRider* r = place_demo_rider(i);
        // When place_demo_rider gives null, demo_bike_alias is given an empty bike name.
        add_rider(*sim, i, demo_bike_alias(r ? r->bike : std::string()).c_str(), kRiderReplayed);
    }
    // Converts the --every seconds into ticks, with at least 1 tick so very small values print on
    // every tick. A value of 0 or below turns printing off.
    long every_ticks = every > 0 ? std::max(1L, long(std::lround(every * kTicksPerSecond))) : 0;
    int clock = 0;
    size_t shown_messages = 0;
    const DemoPlayer& p = replay_state().player;
    // Until the end of the file, and the half second a rider is carried on.
    int ran_out = -1;
    // ran_out records the clock at the first tick where the player reports the end. For example,
    // if the end comes at tick 1000, the last tick played is 1064.
    while (ran_out < 0 || clock <= ran_out + 64) {
        demo_playback_step(clock);
        if (p.ended && ran_out < 0) ran_out = clock;
        // shown_messages carries across ticks, so each demo message is printed once, at the tick
        // it first appears.
        for (; shown_messages < p.messages.size(); ++shown_messages)
            std::printf("message t=%.2f %s\n", double(clock) / kTicksPerSecond,
                        p.messages[shown_messages].c_str());
        sim->tick = clock;
        // Each rider's bike is posed from the replay history instead of being stepped by physics.
        for (int i = 0; i < riders; ++i) replay_pose_hook(*sim, i);
        // clock > 0 skips the zero tick; after that a line is printed on each multiple of
        // every_ticks.
        if (every_ticks && clock > 0 && clock % every_ticks == 0) {
            for (int i = 0; i < riders; ++i) {
                const BikeState& b = *sim->slots[size_t(i)].bike;
                const SlotHistory& hist = replay_state().history.slots[size_t(i)];
                // A negative tick at the history ring's head means the rider has no recorded state
                // yet.
                if (hist.ring[size_t(hist.head)].tick < 0) continue;  // no states yet
                Vec3 pos = body_position(b.body[kFrameBody]);
                std::printf(
                    "t=%.2f rider=%d x=%.3f y=%.3f z=%.3f mph=%.1f rpm=%.0f gear=%d lean=%.1f "
                    "crashed=%d\n",
                    double(clock) / kTicksPerSecond, i, pos.x, pos.y, pos.z,
                    frame_speed(b) * kMphPerFtPerSec, engine_rpm(b.engine), b.engine.gear + 1,
                    lean_angle(b) * 57.29578f, b.crashed() ? 1 : 0);
            }
        }
        ++clock;
    }
    // Playback is closed and the sim freed before the track, since the sim was opened on the
    // track's terrain.
    close_playback();
    sim.reset();
    free_track(*track);
    return 0;
}

}  // namespace

int cmd_demo(int argc, char** argv) {
    // With no arguments the help goes to stderr with status 2. With --help it goes to stdout with
    // status 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string what = argv[1];
    if (argc < 3) {
        std::fprintf(stderr, "rutline-sim demo %s: needs a file\n", what.c_str());
        return 2;
    }
    const char* file = argv[2];
    double every = 1;
    // --every is the only option. It is parsed for info too, where it has no effect.
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--every") && i + 1 < argc) {
            every = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "rutline-sim demo: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (what == "info") return demo_info(file);
    if (what == "play") return demo_play(file, every);
    std::fprintf(stderr, "rutline-sim demo: unknown command '%s' (info, play)\n", what.c_str());
    return 2;
}
