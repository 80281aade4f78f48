// The model cache: ".km" models loaded by name through the data files,
// parsed headless (km.h), given their level-of-detail chain, compiled into
// drawing lists when a GL context exists, cached for the run and freed by
// load generation (texture.h holds the generation counter).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats/image_texture.h"  // FileReader
#include "formats/km.h"

struct Model {
    std::string name;  // the name it was loaded under
    KmModel km;
    float switch_distance = 0;     // 0 for the full model; 2^x for "_lodx" files
    std::unique_ptr<Model> lower;  // the next lower-detail model, or null
    int generation = 0;            // last load generation that used it; 0 never freed
    std::vector<unsigned> lists;   // drawing list per mesh (0: drawn from arrays)
    // Per mesh: the side never seen (GL_BACK or GL_FRONT) of a closed,
    // opaque mesh, culled before it is shaded; 0 for meshes seen from both
    // sides (open shells, plates, see-through parts).
    std::vector<int> hidden_side;
};

// The side of a mesh that can never be seen: GL_BACK for a closed surface
// wound counter-clockwise seen from outside, GL_FRONT for one wound the
// other way, 0 when the surface is open (an edge with no partner, or with
// its partner running the same way) or encloses nothing.
int closed_mesh_hidden_side(const std::vector<float>& positions,
                            const std::vector<int32_t>& triangles);

// The cached model of a name, or read, built and cached now. Null when the
// file cannot be read or its first mesh is malformed. Lookup is exact first,
// then blind to letter case (with a warning in the log). Only data-folder
// names ("@...") get a level-of-detail chain.
Model* load_model(const char* name);

// The model of the chain to draw at a distance: the last one whose switch
// distance is not above it.
const Model* pick_model_detail(const Model& model, float distance);
// The distance a level of detail is picked by: the eye distance times the
// level-of-detail scale plus its bias (both from "model_detail", or
// "--lod-scale" and "--lod-bias"; 1 and 0 leave the eye distance).
float level_of_detail_distance(float eye_distance, float lod_scale, float lod_bias);

// The switch distances of a chain hold for a view that spans this many
// pixels for 1 ft seen 1 ft away (a 1024 x 768 window 90 degrees across).
// Things smaller on the screen than that count as further away: at the
// default 110 degrees a 1024 x 768 window switches at 0.7 of the distances,
// a 640 x 480 one at 0.44 (a rider on a bike 30 ft away is some 40 pixels
// tall there, far too small to show 4 500 triangles).
constexpr float kDetailPixelsPerFt = 512;
// The eye distance as it counts for the detail on a screen of
// `pixels_per_ft` (vertical pixels per ft at 1 ft: half the window height
// over the tangent of half the vertical field of view); 0 or less leaves
// the eye distance as it is.
float screen_detail_distance(float eye_distance, float pixels_per_ft);

// Draws the meshes of the chosen level of detail in order, stopping at the
// first shininess -1 mesh; rigid meshes from their lists, the rest from
// their arrays. Skinned meshes take the bone poses given (none: drawn as
// modelled): on the card when a shader program is bound, else skinned on
// the processor by the same formula. Counts polygons for the render
// statistics. `before_mesh`, when given, is called before each mesh is drawn
// (the shader path picks the mesh's program there).
using BeforeMeshFn = void (*)(const KmMesh& mesh, void* user);
struct BonePose;
void draw_model(const Model& model, float eye_distance, BeforeMeshFn before_mesh = nullptr,
                void* user = nullptr, const std::vector<BonePose>* bones = nullptr);
int model_polygons_drawn();
void reset_model_polygons_drawn();

// Deletes every cached model whose generation is neither 0 nor the current
// one, with its lists and lower-detail chain ("deleting model %.900s" in
// debug output).
void free_stale_models();
void free_all_models(bool delete_gl = true);
int cached_model_count();

// Where the cache reads files and finds the list of data-file names (for
// level-of-detail siblings). Empty functions mean the data-file layer.
void set_model_file_reader(FileReader read);
void set_model_name_list(std::function<std::vector<std::string>()> names);
