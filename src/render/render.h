// The renderer's API for the main loop and the race setup.
//
// Seams for the main loop (one line each):
//   render_init()            once the window and its GL context exist
//   render_frame(frame)      every pass that gets a frame, before presenting
//   render_screenshot(w, h)  on the screenshot key, from the frame's read_back
//   render_shutdown()        before the window closes
// The race setup hands over what there is to draw with render_set_scene()
// and tells the renderer when the track changes (render_track_loaded /
// render_track_freed), so the ground's vertex arrays are built once per track.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/vec.h"
#include "render/camera.h"
#include "render/draw_sky.h"
#include "render/draw_terrain.h"

struct Terrain;
struct BikeState;
struct RoostParticle;
struct HudInput;
struct ResultsScreen;

// View modes, as the main loop numbers them.
enum ViewMode : int {
    kRiderView = 0,
    kEditorView = 2,
    kChaseView = 3,
    kTracksideView = 4,
    kNoTrackView = 5,
};

// What the main loop knows about this frame.
struct RenderFrame {
    int width = 640, height = 480;  // drawable size in pixels
    int view_mode = kNoTrackView;
    int trackside_camera = -1;  // digit-key choice, -1 = follow the rider
    bool paused = false;
    bool show_paused = true;       // off with "--hidden-pause"
    bool warmup = false;           // live, connected, no gate assigned yet
    double total_time = 0;         // the game clock, seconds
    // Called once the scene is drawn and before "Paused", the warm-up line
    // and the messages, so recorded video frames and screenshots read back
    // the picture without them.
    std::function<void(int width, int height)> read_back;
    float control_inputs[9] = {};  // move the free camera of a replayed slot
    // The heads-up display and the results screen over the race (null:
    // none). Drawn before read_back, so screenshots show them.
    const HudInput* hud = nullptr;
    const ResultsScreen* results = nullptr;
    // Turns or replaces the camera the scene is drawn from (a camera aimed
    // or flown along keyframes from the chat line); empty leaves it.
    std::function<void(ViewCamera& camera)> adjust_camera;
    // Drawn in the screen frame over the scene and "Paused", under the
    // messages: the menus and the chat line.
    std::function<void(int width, int height)> overlay;
};

// Values from the settings file and the command line.
struct RenderSettings {
    float fov = 110;                // horizontal degrees
    float first_person_height = 0;  // ft above the head
    float first_person_angle = 0;   // degrees down
    float third_person_height = 5;
    float third_person_distance = 10;
    bool rigid_camera = false;
    Vec3 chase_centre{0, 2.52f, 0.52f};
    float ground_detail_scale = kDefaultGroundDetailScale;  // 0.125 / "ground_detail", "--detail"
    float max_detail_distance = 70;  // "--max-detail-distance"
    bool flat_shading = false;       // "--fugly"
    bool hide_rider = false;         // "hide_rider": no rider body in rider view
    bool print_orientation = false;  // "--print-orientation"
    int texture_compression = 0;     // "texture_compress": 0 never, 1 as a texture asks, 2 always
    bool ground_mipmaps = true;      // "ground_mipmaps"
    float lod_scale = 1, lod_bias = 0;  // from "model_detail", "--lod-scale", "--lod-bias"
    bool glfinish = false;
};
RenderSettings& render_settings();

// One rider to draw.
struct SceneRider {
    const BikeState* bike = nullptr;
    int slot = 0;
    bool live = true;    // driven here (replay state 0)
    float fade = 1;      // 0..1, replayed riders fade in
    std::string number;  // plate text
    std::string bike_texture, wheel_texture, body_texture,
        head_texture;  // "" = the model's default
};

// A placed model of the track (statues, starting gates).
struct SceneStatue {
    std::string model, texture;
    Vec3 position;
    float heading = 0;  // radians about y
    float tilt = 0;     // radians about the local x axis (a dropping gate)
};

struct SceneBillboard {
    Vec3 position;
    float size_a = 1, size_b = 1;  // width, height (ft)
    std::string texture;
    unsigned char tint[4] = {255, 255, 255, 255};
};

struct SceneDecal {
    float x = 0, z = 0, heading = 0, size_a = 1, size_b = 1;
    std::string texture;
};

struct RenderScene {
    Terrain* terrain = nullptr;  // null: no track (title background)
    SkyLook sky;
    Vec3 sun_vector = normalize(Vec3{1, 1, 1});  // towards the sun
    Vec3 sun_colour{1, 1, 1};
    Vec3 ambient{0.5f, 0.5f, 0.5f};
    std::vector<std::string> sky_textures;  // n, e, s, w, up names ("" = none)
    std::string sky_env = "@sky-env.ppm";   // what reflective parts mirror
    float near_plane = 0.25f, far_plane = 5000;
    std::vector<TracksideCamera> cameras;
    int checkpoint_camera[256];
    int viewed_checkpoint = -1;
    std::vector<SceneRider> riders;
    int viewed = -1;     // index into riders, -1 none
    Vec3 camera_target;  // where the camera looks without a rider
    std::vector<SceneStatue> statues;
    std::vector<SceneBillboard> billboards;
    std::vector<SceneDecal> decals;
    // The track's roost particles, drawn straight from the pool (live ones
    // only); null for none.
    const std::vector<RoostParticle>* roost = nullptr;
    RenderScene() {
        for (int& c : checkpoint_camera) c = -1;
    }
};

bool render_init();
void render_shutdown();

// The scene stays owned by the caller and must outlive its use; null clears.
void render_set_scene(const RenderScene* scene);
// Uploads the ground (tile textures, vertex arrays) and drops the decals
// whose picture cannot be loaded.
void render_track_loaded(Terrain& terrain);
void render_track_freed();

// Draws one frame into the back buffer: the scene for the view mode (or the
// title background), then the frame's read_back, then "Paused", the warm-up
// line and the message list.
void render_frame(const RenderFrame& frame);

// The title background with a line of text under it (race setup progress).
void render_progress(const char* text, int width, int height);

// Saves the back buffer as the next "@screenshot%03d.png".
bool render_screenshot(int width, int height);

// Statistics of the last frame (for "--draw-render-stats" and tests).
struct RenderStats {
    int ground_triangles = 0;
    int model_triangles = 0;
    int riders_drawn = 0;
    int particles_drawn = 0;            // roost particles
    int terrain_samples_refreshed = 0;  // ground samples redone after digs
    int ground_normals_composed = 0;    // near chunks whose normal textures were drawn
    ViewCamera camera;
};
const RenderStats& render_stats();
