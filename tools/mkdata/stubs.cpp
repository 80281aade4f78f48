/*
 * Empty definitions of five output steps, which write nothing.
 */
#include "mkdata.h"
void make_bike_textures(Output&) {}
void make_misc_textures(Output&) {}
void make_hud(Output&) {}
void make_font(Output&) {}
void make_series(Output&) {}
