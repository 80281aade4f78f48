// Racing lines: computer riders do not plan a way round the track, they ride
// pieces of laps that riders have ridden before. Every lap is cut into splits
// at the timing checkpoints; each split keeps up to 45 recorded pieces with
// how well computer riders did on them. The table is learned from laps,
// kept per track and robot skill in a "ct03" lines file, pruned and analysed
// at race setup, and read by the auto pilot (ai/autopilot.h).
//
// Times count in simulation ticks (128 a second).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"

constexpr int kPiecesPerSplit = 45;
constexpr int kPrunedPieces = 43;     // analysis leaves room for new laps
constexpr int kLineSampleTicks = 32;  // a sample every quarter second
constexpr int kLinePenaltyTicks = 640;  // P: what a crash is worth (5 s)
constexpr int32_t kNoTime = 1000000;
constexpr int32_t kNeverPicked = -1000000;
constexpr int64_t kNoChain = 100000000;  // cost of a chain that does not connect
constexpr int32_t kSumCap = 100000000;
constexpr int32_t kCountCap = 65535;
constexpr int kScoringRules = 4;  // 0..2 race the proven pieces, 3 explores

// One sample of a recorded path. The speed is negative while neither wheel
// touches the ground; lean is the bike's lean angle (0 upright).
struct LineSample {
    Vec3 position;  // the bike's frame body
    float speed = 0;
    float lean = 0;
};

struct LinePiece {
    std::vector<LineSample> samples;  // none: an empty slot
    int32_t own_time = kNoTime;   // the recording rider's time through the split
    int32_t pair_time = kNoTime;  // ... through the split and the next
    int32_t successes = 0;        // computer riders that completed the split on it
    int32_t best_own = kNoTime, best_pair = kNoTime;
    int32_t own_sum = 0, pair_sum = 0;
    int32_t failures = 0;  // computer riders that crashed on it
    int32_t last_picked = kNeverPicked;  // shared by every rider; not stored
    int32_t id = 0;                      // unique for the run; not stored
    bool empty() const { return samples.empty(); }
};

using LineSplit = std::array<LinePiece, kPiecesPerSplit>;

struct LineTable {
    int first = 0;   // F: splits of the first lap
    int normal = 0;  // M: splits of a normal lap
    std::vector<LineSplit> splits;  // F + M
    // Per scoring rule 0..2 and split: the id of the piece on the cheapest
    // chain (first-lap splits from the first-lap chain, the rest from the
    // normal lap's closed chain); 0 where there is none.
    std::array<std::vector<int32_t>, 3> best_path;
    double first_lap_cost = 0, normal_lap_cost = 0;  // rule 0, in ticks
};

// An empty table for F + M splits (every slot empty, no best paths).
void reset_line_table(LineTable& table, int first, int normal);
// The table index of a rider's running split number s (timing entries
// passed since the start): s below F, else F + (s - F) mod M. -1 when the
// table has no such split.
int line_split_index(const LineTable& table, int s);
// A new id from the run's counter.
int32_t next_line_piece_id();

// ---- the lines file ----

// "lines_novice", "lines_amateur", "lines_expert" for skill 0..2 (clamped).
const char* lines_file_name(int skill);
// Reads a lines file's text into an empty table of F + M splits. False (and
// the table left empty) when the header is not "ct03" with exactly F + M;
// otherwise reading stops quietly at the first record that does not read,
// keeping what came before. Pieces beyond the 45th of a split are read and
// discarded, pieces cut short or holding numbers no lap can have (not
// finite, negative counts or times) are dropped, and statistics are halved
// and capped into range. `counts` (optional) gets every split's pieces.
bool read_lines(std::string_view text, int first, int normal, LineTable& out,
                std::vector<int>* counts = nullptr);
// The table as a lines file: reads back as the same pieces.
std::string write_lines(const LineTable& table);
// "@<track>/lines_x": read (home folder first) with "%d: %d" per split at log
// level 1; written to the home folder through a temporary file and a
// rename. Writing shows "Can't write '%s'" and keeps the old file on failure.
bool load_lines(LineTable& table, const std::string& track, int skill, int first, int normal);
bool save_lines(const LineTable& table, const std::string& track, int skill);

// ---- statistics ----

// Expected time of a slot in integer ticks: without successes the pair time
// x 5/4 (+ P with failures), else the mean pair time + P x failure share.
int64_t expected_piece_ticks(const LinePiece& p);
// The slot the eviction rule gives up in a split (-1 when none may go):
// unique pieces count at 3/4 of their expected time, good pieces (fewer
// failures than successes) are kept while the split has fewer than 23 of
// them, and the largest expected time goes, the first on ties.
int eviction_victim(const LineSplit& split);

enum class OfferResult { canceled, duplicate, too_slow, stored };
// A finished split's recording offered to the table at `split` (a table
// index): canceled when empty or crashed, rejected as a duplicate or as too
// slow, or stored in the first empty slot or over the eviction victim. Logs
// as it goes. `slot_out` gets the slot stored into.
OfferResult offer_piece(LineTable& table, int split, const std::vector<LineSample>& samples,
                        bool crashed, int32_t own_time, int32_t pair_time, int* slot_out = nullptr);
// A computer rider completed a split on the piece `id` of `split`.
void credit_success(LineTable& table, int split, int32_t id, int32_t own_time, int32_t pair_time);
// A computer rider failed on the piece `id` of `split` (nothing when the
// piece has gone since).
void credit_failure(LineTable& table, int split, int32_t id);
LinePiece* find_piece(LineTable& table, int split, int32_t id);

// Cost of one piece under a scoring rule (0..3), in ticks; 1000000 when the
// piece does not meet the rule's need.
double piece_cost(const LinePiece& p, int rule);
// May piece j of the next split follow piece i.
bool pieces_connect(const LinePiece& i, const LinePiece& j);
// The centre of the circle through three points in the horizontal plane
// (nearly in line: a point 1000000 out on the perpendicular at c).
Vec3 circle_centre(Vec3 a, Vec3 b, Vec3 c);
double horizontal_distance(Vec3 a, Vec3 b);

// Least cost of chains of connected pieces from piece x of split `first` to
// piece y of split first + count (table indices, wrapping over the lap's
// end), the last piece's cost left out. count >= 1.
struct SplitCosts {
    int first = 0, count = 0;
    std::vector<double> cost;                // [x * 45 + y]
    std::vector<std::vector<int8_t>> via;    // per middle split: the piece chosen
    double at(int x, int y) const { return cost[size_t(x * kPiecesPerSplit + y)]; }
};
SplitCosts split_costs(const LineTable& table, int first, int count, int rule);
// The pieces (slots) of the cheapest chain from x to y, one per split.
std::vector<int> trace_chain(const SplitCosts& c, int x, int y);
// Absolute table index of the k-th split after `first`.
int split_after(const LineTable& table, int first, int k);

// Analysis at race setup: prunes crowded splits to 43 pieces, then finds the
// best paths of rules 0..2.
void analyse_lines(LineTable& table);
// How many other pieces of the split each piece crosses (horizontal plane).
int piece_crossings(const LineSplit& split, int slot);
