// The fingerprint of the physics-shape files this game ships. The race server
// compares riders' shapes through it, so it must change whenever the data
// generator changes any of the seven ".shp" files.
#include "data/datafile.h"

// The five shape files rutline-mkdata writes (the wheels have none). A unit
// test compares this with the generated data, so a change to the shapes
// without a change here is caught.
const char kShippedShapeDigest[] = "5fb3e073ab7cb994350a45caabf7a05c34bba489";
