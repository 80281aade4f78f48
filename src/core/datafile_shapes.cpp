// The fingerprint of the physics-shape files this game ships. The race server
// compares riders' shapes through it, so it must change whenever the data
// generator changes any of the seven ".shp" files.
#include "core/datafile.h"

// Placeholder until the generated shape files are fixed; no real data set
// hashes to all zeros, so a mismatch is reported until it is set.
const char kShippedShapeDigest[] = "0000000000000000000000000000000000000000";
