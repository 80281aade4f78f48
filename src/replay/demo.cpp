// The demo recorder, the demo player and the time-trial ghost.
#include "replay/demo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "data/datafile.h"
#include "sim/step.h"

namespace {

// States enter the history every 4th tick.
constexpr int kSampleEvery = 4;
// The file gets a block every 16th tick, so a block normally carries up to four samples per rider.
constexpr int kWriteEvery = 16;
constexpr int kLookAhead = 64;      // ticks of states read ahead of the clock
constexpr int kFrameLookAhead = 8;  // the same for per-tick frames
// Bounds the work of one step; blocks still unread wait for the next call.
constexpr int kBlocksPerStep = 128;
constexpr int32_t kMaxClock = 1 << 30;
constexpr int kFramesPerStep = 4096;
constexpr size_t kMaxNameLength = 1016;
// Longer message payloads are cut to this many bytes when shown and kept.
constexpr size_t kMaxMessage = 1023;

const char kExtension[] = ".qzdemo";

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void reset_player(DemoPlayer& p) {
    p = DemoPlayer{};
}

bool write_bytes(DemoRecorder& r, const void* bytes, size_t len) {
    // After the first failure the recorder stays failed: the message is shown once, and every
    // later write returns false silently.
    if (!r.file || r.failed) return false;
    if (data_write(r.file, bytes, len) != len) {
        r.failed = true;
        show_message("Can't write demo '%s' - the rest of the race is not recorded",
                     r.name.c_str());
        return false;
    }
    return true;
}

bool open_recording(const std::string& name, const DemoHeader& header,
                    const std::vector<int>& slots, bool time_trial) {
    ReplayState& rs = replay_state();
    // Any recording in progress is closed and renamed before the new file is opened.
    stop_recording();
    DataStream* f = data_open(name.c_str(), "wb");
    if (!f) {
        show_message("Can't record demo '%s'", name.c_str());
        return false;
    }
    DemoRecorder& r = rs.recorder;
    r = DemoRecorder{};
    r.file = f;
    r.name = name;
    r.slots = slots;
    r.time_trial = time_trial;
    std::string text = write_demo_header(header);
    if (!write_bytes(r, text.data(), text.size())) {
        // The half-written file is abandoned rather than closed, and the recorder goes back to its
        // empty state.
        data_abandon(f);
        r = DemoRecorder{};
        return false;
    }
    return true;
}

void insert_entry(ReplayState& rs, const DemoStateEntry& e) {
    DemoPlayer& p = rs.player;
    // Only ordinals from the header count; slot_of holds kDemoMaxRiders for riders not yet placed,
    // so their entries are dropped by the next check.
    if (e.ordinal >= int(p.header.riders.size())) return;
    int slot = p.slot_of[e.ordinal];
    if (slot < 0 || slot >= kDemoMaxRiders) return;
    // Recorded ticks are shifted by the ghost offset, and a result outside the int32 range is
    // dropped.
    int64_t t = int64_t(e.tick) + p.offset;
    if (t < 0 || t > INT32_MAX) return;
    if (!record_intact(e.record)) return;
    add_state_to_history(rs.history, slot, e.record, int(t));
}

// The first state block of a run fixes its time: the clock of a normal
// playback, the offset of a ghost.
void start_states(DemoPlayer& p, int32_t block_tick, int& clock) {
    // Only the first state block fixes the time; later blocks leave the clock and the offset
    // alone.
    if (p.started) return;
    p.started = true;
    if (p.ghost)
        p.offset = int64_t(clock) - block_tick;
    else
        clock = std::clamp(block_tick, 0, kMaxClock);  // a clock that can run on for years
}

void step_blocks(ReplayState& rs, int& clock) {
    DemoPlayer& p = rs.player;
    for (int n = 0; n < kBlocksPerStep; ++n) {
        DemoBlock b;
        BlockRead r = read_demo_block(p.bytes.data(), p.bytes.size(), p.pos, p.previous_length, b);
        // Any read other than ok ends playback; only a truncated block is logged.
        if (r != BlockRead::ok) {
            if (r == BlockRead::truncated)
                log_printf("Demo '%s' ends in a broken block at byte %zu\n", p.file.c_str(), p.pos);
            p.ended = true;
            return;
        }
        // Only once the first state block has fixed the time can "ahead"
        // mean anything: before that, a ghost from a late lap of an earlier
        // run would wait for minutes.
        if (p.started && int64_t(b.tick) + p.offset > int64_t(clock) + kLookAhead) return;
        const uint8_t* payload = p.bytes.data() + b.payload;
        if (b.type == kBlockMessage) {
            std::string text(reinterpret_cast<const char*>(payload),
                             std::min<size_t>(b.length, kMaxMessage));
            show_message("%s", text.c_str());
            p.messages.push_back(text);
        } else if (b.type == kBlockStates) {
            start_states(p, b.tick, clock);
            for (const DemoStateEntry& e : read_demo_entries(payload, b.length))
                insert_entry(rs, e);
        }
        // Each block's header depends on the length of the one before, so this has to follow every
        // block read.
        p.previous_length = b.length;
        p.pos = b.payload + b.length;
    }
}

// Versions other than 6 hold one fixed-size frame per tick, a record for each header rider in
// header order.
void step_frames(ReplayState& rs, int& clock) {
    DemoPlayer& p = rs.player;
    size_t riders = p.header.riders.size();
    size_t frame = riders * kRecordSize;
    if (!p.started) {
        p.started = true;
        // For a ghost, frame 0 lines up with the clock at the moment playback starts.
        if (p.ghost) p.offset = clock;
    }
    for (int n = 0; n < kFramesPerStep; ++n) {
        if (int64_t(p.frame_tick) + p.offset > int64_t(clock) + kFrameLookAhead) return;
        // A header with no riders, or fewer bytes left than one whole frame, ends playback.
        if (frame == 0 || p.bytes.size() - p.pos < frame) {
            p.ended = true;
            return;
        }
        for (size_t i = 0; i < riders; ++i) {
            DemoStateEntry e;
            e.ordinal = int(i);
            e.tick = p.frame_tick;
            std::memcpy(e.record.data(), p.bytes.data() + p.pos + i * kRecordSize, kRecordSize);
            int slot = p.slot_of[i];
            bool whole = record_intact(e.record);
            // A damaged record hides its rider for that tick instead of moving the bike; unplaced
            // riders (kDemoMaxRiders) are skipped.
            if (slot < kDemoMaxRiders) p.visible[slot] = whole ? 1.0f : 0.0f;
            if (whole) insert_entry(rs, e);
        }
        p.pos += frame;
        ++p.frame_tick;
    }
}

bool start_player(const std::string& file, std::vector<uint8_t> bytes, std::string& reason,
                  bool ghost) {
    ReplayState& rs = replay_state();
    // Any earlier playback is closed first, so a header that fails to read leaves nothing playing.
    close_playback();
    DemoPlayer& p = rs.player;
    DemoHeaderRead h = read_demo_header(bytes.data(), bytes.size());
    if (!h.ok) {
        reason = h.reason;
        return false;
    }
    p.open = true;
    p.file = file;
    p.bytes = std::move(bytes);
    p.header = std::move(h.header);
    p.first_block = p.pos = h.length;
    p.ghost = ghost;
    // The history sampler reads this version; close_playback() sets it back to 5.
    rs.version = p.header.version;
    return true;
}

bool load_player(const std::string& file, std::string& reason, bool ghost) {
    close_playback();
    std::vector<uint8_t> bytes;
    std::string name = file;
    if (file.empty() || !data_read_all(name.c_str(), bytes)) {
        // A bare name is looked for among the demos too.
        if (!file.empty() && name.find('/') == std::string::npos && name[0] != '@') {
            name = "@demos/" + file;
            if (!ends_with(name, kExtension)) name += kExtension;
            if (!data_read_all(name.c_str(), bytes)) bytes.clear();
        }
        if (bytes.empty()) {
            reason = "can't open file";
            return false;
        }
    }
    // The player keeps the name as given, not the resolved path.
    return start_player(file, std::move(bytes), reason, ghost);
}

}  // namespace

ReplayState& replay_state() {
    static ReplayState state;
    return state;
}

std::string demo_backup_name(int k) {
    char buf[64];
    // Two digits, so backup 3 is "@demos/default03.qzdemo".
    std::snprintf(buf, sizeof buf, "@demos/default%02d.qzdemo", k);
    return buf;
}

std::string lap_demo_name(const std::string& track, bool fastest) {
    return "@" + track + (fastest ? "/fastlap.qzdemo" : "/lastlap.qzdemo");
}

void set_replay_scale(const RecordScale& scale) {
    replay_state().scale = scale;
}

void reset_replay_history() {
    ReplayState& rs = replay_state();
    clear_history(rs.history);
    std::fill(std::begin(rs.placed), std::end(rs.placed), false);
    std::fill(std::begin(rs.remote_weight), std::end(rs.remote_weight), 0.0f);
}

// ---- recording ----

void rotate_demo_backups(int backups) {
    // Clamped to 0..100 and shifted from the top down so that no file is renamed onto one not yet
    // moved: with 3, default01 -> default02, default00 -> default01, then the default demo ->
    // default00.
    int n = std::clamp(backups, 0, 100);
    for (int k = n - 2; k >= 0; --k)
        data_rename(demo_backup_name(k).c_str(), demo_backup_name(k + 1).c_str());
    if (n > 0) data_rename(kDefaultDemo, demo_backup_name(0).c_str());
}

bool start_recording(const DemoHeader& header, const std::vector<int>& slots, int backups) {
    stop_recording();
    // The previous default demo is moved aside before the new one is opened under its name.
    rotate_demo_backups(backups);
    return open_recording(kDefaultDemo, header, slots, false);
}

bool start_recording_file(const std::string& name, const DemoHeader& header,
                          const std::vector<int>& slots) {
    return open_recording(name, header, slots, false);
}

bool start_lap_recording(const DemoHeader& header, const std::vector<int>& slots) {
    // Lap recordings always go to the track's lastlap file and are marked time-trial, so
    // name_demo() refuses them.
    return open_recording(lap_demo_name(header.track, false), header, slots, true);
}

bool recording() {
    return replay_state().recorder.file != nullptr;
}

void record_step(SimState& sim, int tick, bool force) {
    ReplayState& rs = replay_state();
    // Every slot with a bike is sampled, recorded or not; the file takes only the recorder's
    // slots.
    if (force || tick % kSampleEvery == 0) {
        for (int s = 0; s < kMaxRiders; ++s) {
            const RiderSlot& slot = sim.slots[size_t(s)];
            // Replayed riders are skipped so their own states are not fed back into the history.
            if (!slot.bike || slot.kind == kRiderReplayed) continue;
            add_state_to_history(rs.history, s, encode_bike(*slot.bike, rs.scale), tick);
        }
    }
    DemoRecorder& r = rs.recorder;
    if (!r.file || r.failed || !(force || tick % kWriteEvery == 0)) return;
    int pending = 0;
    for (int s : r.slots) pending += rs.history.slots[size_t(s)].pending;
    // No block is written when no recorded slot has anything pending.
    if (pending == 0) return;
    std::vector<uint8_t> payload;
    payload.reserve(size_t(pending) * kDemoEntrySize);
    // The ordinal is the slot's index in r.slots, matching the rider order of the header written
    // at the start.
    for (size_t ordinal = 0; ordinal < r.slots.size(); ++ordinal)
        for (const HistoryEntry& e : drain_pending(rs.history.slots[size_t(r.slots[ordinal])]))
            append_demo_entry(payload, int(ordinal), e.tick, e.record);
    std::vector<uint8_t> block =
        encode_demo_block(r.previous_length, tick, kBlockStates, payload.data(), payload.size());
    if (!write_bytes(r, block.data(), block.size())) return;
    // The chain length moves on only after a successful write, so a failed block leaves no gap in
    // the chain.
    r.previous_length = uint32_t(payload.size());
    // Flushes after each block so the file on disk holds every block written so far.
    if (FILE* f = data_stdio(r.file)) std::fflush(f);
}

void record_message(const std::string& text, int tick) {
    DemoRecorder& r = replay_state().recorder;
    if (!r.file || r.failed) return;
    std::vector<uint8_t> block =
        encode_demo_block(r.previous_length, tick, kBlockMessage,
                          reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (write_bytes(r, block.data(), block.size())) r.previous_length = uint32_t(text.size());
}

void stop_recording(SimState* sim) {
    DemoRecorder& r = replay_state().recorder;
    if (!r.file) return;
    // A forced step writes whatever is still pending before the file is closed.
    if (sim) record_step(*sim, sim->tick, true);
    bool ok = !r.failed && data_close_checked(r.file);
    if (r.failed) data_abandon(r.file);
    r.file = nullptr;
    // The rename runs only when no write failed and the close succeeded.
    if (ok && !r.rename_to.empty() && !data_rename(r.name.c_str(), r.rename_to.c_str()))
        show_message("Can't rename demo to '%s'", r.rename_to.c_str());
    r = DemoRecorder{};
}

std::string name_demo(const std::string& text) {
    DemoRecorder& r = replay_state().recorder;
    if (!r.file || r.time_trial) return "Not currently recording a demo";
    // Only the first whitespace-delimited word is used.
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "Bad demo name";
    size_t e = text.find_first_of(" \t\r\n", b);
    std::string name = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (name.size() > kMaxNameLength) return "Name too long";
    // The name is a file in the demos folder, never a path out of it or a
    // hidden file ("../config" would overwrite the settings).
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name[0] == '.')
        return "Bad demo name";
    if (!ends_with(name, kExtension)) name += kExtension;
    r.rename_to = "@demos/" + name;
    return "Demo name updated";
}

// ---- playback ----

bool open_playback(const std::string& file, std::string& reason) {
    return load_player(file, reason, false);
}

bool open_playback_bytes(const std::string& name, std::vector<uint8_t> bytes, std::string& reason) {
    return start_player(name, std::move(bytes), reason, false);
}

bool open_ghost(const std::string& track, int slot, int clock) {
    std::string reason;
    if (!load_player(lap_demo_name(track, true), reason, true)) return false;
    ReplayState& rs = replay_state();
    // A ghost needs at least one header rider and a slot in range; otherwise playback is closed
    // again.
    if (rs.player.header.riders.empty() || slot < 0 || slot >= kDemoMaxRiders) {
        close_playback();
        return false;
    }
    // The ghost's first header rider is placed straight into the given slot.
    rs.player.slot_of[0] = slot;
    rs.player.riders_placed = 1;
    clear_history(rs.history);  // the ghost's slot starts empty
    int c = clock;
    // Steps on a copy, so the caller's clock is not moved.
    demo_playback_step(c);
    return true;
}

void close_playback() {
    DemoPlayer& p = replay_state().player;
    reset_player(p);
    replay_state().version = 5;
}

void rewind_playback() {
    DemoPlayer& p = replay_state().player;
    if (!p.open) return;
    // Every rider is unplaced again, so the caller has to call place_demo_rider() for each before
    // entries are accepted.
    p.pos = p.first_block;
    p.previous_length = 0;
    p.started = p.ended = false;
    p.offset = 0;
    p.frame_tick = 0;
    p.riders_placed = 0;
    std::fill(std::begin(p.slot_of), std::end(p.slot_of), kDemoMaxRiders);
    std::fill(std::begin(p.visible), std::end(p.visible), 1.0f);
    p.messages.clear();
}

void close_ghost() {
    if (replay_state().player.ghost) close_playback();
}

bool playing() {
    return replay_state().player.open;
}

const DemoRider* place_demo_rider(int slot) {
    DemoPlayer& p = replay_state().player;
    if (!p.open || p.riders_placed >= int(p.header.riders.size())) return nullptr;
    if (slot < 0 || slot >= kDemoMaxRiders) return nullptr;
    // Riders are handed out in header order, one per call; null once all have been placed.
    p.slot_of[p.riders_placed] = slot;
    return &p.header.riders[size_t(p.riders_placed++)];
}

void demo_playback_step(int& clock) {
    ReplayState& rs = replay_state();
    DemoPlayer& p = rs.player;
    if (!p.open || p.ended) return;
    // Version 6 is the block format; every other version is read as fixed-size frames.
    if (p.header.version == 6)
        step_blocks(rs, clock);
    else
        step_frames(rs, clock);
}

int seek_playback(int clock, double seconds) {
    ReplayState& rs = replay_state();
    DemoPlayer& p = rs.player;
    if (!p.open) return clock;
    // The target is clamped so that target plus the look-ahead still fits in an int32.
    int target = int(
        std::clamp(double(clock) + seconds * kTicksPerSecond, 0.0, double(INT32_MAX - kLookAhead)));
    // Clears the history of every placed slot, so stale states from the old position are not mixed
    // with the new ones.
    auto clear_played = [&] {
        for (int o = 0; o < int(p.header.riders.size()); ++o)
            if (p.slot_of[o] < kDemoMaxRiders)
                rs.history.slots[size_t(p.slot_of[o])] = SlotHistory{};
    };
    if (p.header.version != 6) {
        // Frames: from the start again, up to the target.
        clear_played();
        p.pos = p.first_block;
        p.frame_tick = 0;
        p.ended = false;
        demo_playback_step(target);
        return target;
    }
    // Going forward needs no search: the step below reads on toward the new clock, up to
    // kBlocksPerStep blocks in this call.
    if (target < clock && p.pos > p.first_block) {
        // Back along the chain to a block written a ring's worth before the
        // target, so the riders have states on both sides of it.
        size_t at = p.pos - kDemoBlockHeader - p.previous_length;
        uint32_t length = p.previous_length;
        auto word_at = [&](size_t i) {
            return uint32_t(p.bytes[i]) | uint32_t(p.bytes[i + 1]) << 8 |
                   uint32_t(p.bytes[i + 2]) << 16 | uint32_t(p.bytes[i + 3]) << 24;
        };
        for (;;) {
            // The word four bytes into a block header is its tick; the walk stops at the first
            // block more than kLookAhead ticks before the target.
            if (int64_t(int32_t(word_at(at + 4))) + p.offset < int64_t(target) - kLookAhead) break;
            size_t before;
            uint32_t before_length;
            if (!previous_demo_block(p.bytes.data(), p.bytes.size(), p.first_block, at, length,
                                     before, before_length))
                break;
            at = before;
            length = before_length;
        }
        p.pos = at;
        // The word at `at` holds its length XOR the one before it.
        p.previous_length = at == p.first_block ? 0 : word_at(at) ^ length;
        p.ended = false;
        clear_played();
    }
    int c = target;
    demo_playback_step(c);
    // Returns the stepped clock, which start_states() may have moved if this is the first state
    // block.
    return c;
}

bool demo_slot_visible(int slot) {
    const DemoPlayer& p = replay_state().player;
    // Without playback, or for a slot out of range, every rider counts as visible.
    if (!p.open || slot < 0 || slot >= kDemoMaxRiders) return true;
    return p.visible[slot] > 0.5f;
}

// ---- hooks ----

void replay_pose_hook(SimState& sim, int slot) {
    RiderSlot& s = sim.slots[size_t(slot)];
    if (!s.bike) return;
    ReplayState& rs = replay_state();
    PoseSample sample;
    if (!sample_history(rs.history.slots[size_t(slot)], sim.tick, rs.version, sample)) return;
    // A remote weight blends an already placed rider toward the sample; the first sample, or one
    // with no weight, sets the pose outright.
    if (sim.connected && rs.placed[slot] && rs.remote_weight[slot] > 0)
        pull_towards_pose(*s.bike, sample, rs.scale, rs.remote_weight[slot]);
    else
        apply_pose(*s.bike, sample, rs.scale);
    rs.placed[slot] = true;
}

void replay_weigh_hook(SimState&, int slot, float weight) {
    if (slot >= 0 && slot < kHistorySlots) replay_state().remote_weight[slot] = weight;
}

void replay_record_hook(SimState& sim) {
    // Records under the coming tick, sim.tick + 1.
    record_step(sim, sim.tick + 1, false);
}

// ---- time trial ----

bool keep_lap_as_fastest(const std::string& track) {
    std::vector<uint8_t> bytes;
    // Copies the last lap's file over the fastest lap's; false if the read or the write fails.
    if (!data_read_all(lap_demo_name(track, false).c_str(), bytes)) return false;
    return data_write_all(lap_demo_name(track, true).c_str(), bytes.data(), bytes.size());
}

float ghost_fade(float distance, float fade_distance) {
    // A fade distance of zero, less or NaN shows the ghost fully; otherwise e.g. 5 over 10 gives
    // 0.5, clamped to 0..1.
    if (!(fade_distance > 0)) return 1;
    return std::clamp(distance / fade_distance, 0.0f, 1.0f);
}
