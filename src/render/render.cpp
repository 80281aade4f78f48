#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "data/settings.h"
#include "render/draw_bike.h"
#include "render/draw_mesh.h"
#include "render/draw_roost.h"
#include "render/draw_scenery.h"
#include "render/draw_terrain.h"
#include "render/font.h"
#include "render/gl.h"
#include "render/hud.h"
#include "render/hud_layout.h"
#include "render/model.h"
#include "render/texture.h"
#include "render/screenshot.h"
#include "render/shaders.h"
#include "sim/bike.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Everything the renderer keeps between frames.
struct RendererState {
    bool ready = false;
    RenderSettings settings;
    const RenderScene* scene = nullptr;
    Terrain* terrain = nullptr;  // the terrain whose arrays are uploaded
    FreeCamera free_camera;
    double last_time = 0;
    RenderStats stats;
    bool title_tried = false;  // the title picture is looked up once per load generation
    int title_generation = 0;
    unsigned title = 0;
    // The shader settings the programs were last built for (-1: not yet).
    int shaders_for = -1;
};
RendererState renderer;

Basis body_basis(dBodyID body) {
    const dReal* r = dBodyGetRotation(body);
    Basis b;
    b.x = {float(r[0]), float(r[4]), float(r[8])};
    b.y = {float(r[1]), float(r[5]), float(r[9])};
    b.z = {float(r[2]), float(r[6]), float(r[10])};
    return b;
}

const SceneRider* viewed_rider(const RenderScene& scene) {
    if (scene.viewed < 0 || scene.viewed >= static_cast<int>(scene.riders.size())) return nullptr;
    const SceneRider& r = scene.riders[scene.viewed];
    return r.bike && r.bike->body[kFrameBody] ? &r : nullptr;
}

// A rider the cameras keep out of: the bike round its frame, and the rider's
// body apart from it (thrown off in a crash).
void add_rider_solids(const BikeState& bike, std::vector<CameraSolid>& out) {
    if (bike.body[kFrameBody]) out.push_back({body_position(bike.body[kFrameBody]), 3.0f, 0});
    if (bike.body[kRiderBody]) out.push_back({body_position(bike.body[kRiderBody]), 1.5f, 0});
}

// Everything solid a camera could end up in: the other riders, the placed
// models and the trees and bushes (their upright core, not the whole sprite).
std::vector<CameraSolid> camera_solids(const RenderScene& scene, const SceneRider* viewed) {
    std::vector<CameraSolid> solids;
    for (const SceneRider& r : scene.riders)
        if (&r != viewed && r.bike) add_rider_solids(*r.bike, solids);
    for (size_t i = 0; i < scene.statues.size(); ++i) {
        float radius = 0;
        if (statue_model(scene.statues[i], i, &radius))
            solids.push_back({scene.statues[i].position, radius, 0});
    }
    for (const SceneBillboard& b : scene.billboards)
        if (b.size_b > 1) solids.push_back({b.position, b.size_a * 0.3f, b.size_b});
    return solids;
}

ViewCamera make_camera(const RenderFrame& frame, const RenderScene& scene) {
    const RenderSettings& s = renderer.settings;
    const SceneRider* rider = viewed_rider(scene);
    Terrain* t = scene.terrain;
    auto ground = [t](float x, float z) { return t ? terrain_height_at(*t, x, z) : 0.0f; };
    ViewCamera cam;
    int mode = frame.view_mode;
    if (!rider && mode != kTracksideView) mode = kTracksideView;
    if (mode == kRiderView && rider) {
        dBodyID head = rider->bike->body[kRiderBody] ? rider->bike->body[kRiderBody]
                                                     : rider->bike->body[kFrameBody];
        Basis b = body_basis(head);
        // The eyes are in the head; without a head model, near the top of
        // the rider body.
        Vec3 eye;
        if (!rider_eye_position(*rider->bike, eye)) eye = body_position(head) + b.y * 1.1f + b.z * -0.1f;
        // The handlebars stay in the picture: the view tips down as far as
        // they need, however the rider leans.
        float pitch = s.first_person_angle;
        if (dBodyID fork = rider->bike->body[kForkUpperBody]) {
            Basis fb = body_basis(rider->bike->body[kFrameBody]);
            Vec3 bars = body_position(fork) + fb.y * 0.4f;
            float aspect = frame.height > 0 ? float(frame.width) / float(frame.height) : 4.0f / 3;
            pitch = rider_view_pitch(eye + b.y * s.first_person_height, b, bars,
                                     vertical_fov(s.fov, aspect), pitch);
        }
        cam = rider_camera(eye, b, s.first_person_height, pitch);
        // A rider's eyes may go into the ground in a crash; they stay above it.
        cam.eye.y = std::max(cam.eye.y, ground(cam.eye.x, cam.eye.z) + 2 * scene.near_plane);
    } else if ((mode == kChaseView || mode == kEditorView) && rider) {
        dBodyID frame_body = rider->bike->body[kFrameBody];
        ChaseInput in;
        in.position = body_position(frame_body);
        in.frame = body_basis(frame_body);
        in.velocity = body_velocity(frame_body);
        in.centre = s.chase_centre;
        in.rigid = s.rigid_camera;
        in.replayed = !rider->live;
        if (in.replayed) {
            in.distance = renderer.free_camera.distance;
            in.height = renderer.free_camera.height;
            in.free_heading = renderer.free_camera.heading;
        } else {
            in.distance = s.third_person_distance;
            in.height = s.third_person_height;
        }
        cam = chase_camera(in, ground, 5, camera_solids(scene, rider));
    } else {
        Vec3 target = rider ? body_position(rider->bike->body[kFrameBody]) : scene.camera_target;
        int k = choose_trackside_camera(scene.cameras, scene.checkpoint_camera,
                                        scene.viewed_checkpoint, target, frame.trackside_camera);
        TracksideCamera tc;
        if (k >= 0) {
            tc = scene.cameras[k];
        } else {
            // No track cameras: stand off the target, above the ground.
            tc.position = target + Vec3{30, 0, 30};
            tc.position.y = std::max(target.y, ground(tc.position.x, tc.position.z)) + 12;
            tc.fov = s.fov;
        }
        cam = trackside_camera(tc, target, camera_solids(scene, rider), ground);
        return cam;
    }
    cam.fov = s.fov;
    return cam;
}

void draw_overlays(const RenderFrame& frame) {
    begin_screen_frame(frame.width, frame.height);
    float scale = std::max(1.0f, std::floor(frame.height / 240.0f));
    if (frame.paused && frame.show_paused)
        draw_text_centred(frame.width * 0.5f, frame.height * 0.45f, scale * 2, "Paused", 1, 1, 1,
                          1);
    if (frame.warmup)
        draw_text_centred(frame.width * 0.5f, frame.height * 0.30f, scale,
                          "Warmup mode - collisions disabled", 1, 1, 0.3f, 1);
    if (frame.overlay) frame.overlay(frame.width, frame.height);
    int lines = shown_message_count();
    // Messages start under the display's gaps strip when it shows.
    float y = 4 + (frame.hud ? gaps_strip_height(*frame.hud) : 0);
    for (int i = 0; i < lines; ++i, y += kFontLineHeight * scale)
        draw_text(4, y, scale, shown_message(i), 1, 1, 1, 1);
    end_screen_frame();
}

// The title picture ("!@title.png") over the whole screen, or a plain
// gradient with the name when the picture is missing.
void draw_title_background(int width, int height) {
    begin_screen_frame(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // A restart may free what an earlier generation loaded: look again then.
    if (!renderer.title_tried || renderer.title_generation != load_generation()) {
        renderer.title_tried = true;
        renderer.title_generation = load_generation();
        renderer.title = load_texture("!@title.png");
    }
    unsigned title = renderer.title;
    if (title) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, title);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(1, 0);
        glVertex2f(w, 0);
        glTexCoord2f(1, 1);
        glVertex2f(w, h);
        glTexCoord2f(0, 1);
        glVertex2f(0, h);
        glEnd();
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    } else {
        glBegin(GL_QUADS);
        glColor3f(0.10f, 0.12f, 0.16f);
        glVertex2f(0, 0);
        glVertex2f(w, 0);
        glColor3f(0.30f, 0.22f, 0.14f);
        glVertex2f(w, h);
        glVertex2f(0, h);
        glEnd();
        float scale = std::max(2.0f, std::floor(height / 100.0f));
        draw_text_centred(w * 0.5f, h * 0.3f, scale, "Rutline", 1, 0.85f, 0.4f, 1);
    }
    end_screen_frame();
}

void log_orientation(const ViewCamera& c) {
    log_printf("Camera at (%.2f, %.2f, %.2f) looking (%.3f, %.3f, %.3f) up (%.3f, %.3f, %.3f)\n",
               c.eye.x, c.eye.y, c.eye.z, c.forward.x, c.forward.y, c.forward.z, c.up.x, c.up.y,
               c.up.z);
}

}  // namespace

RenderSettings& render_settings() {
    return renderer.settings;
}
const RenderStats& render_stats() {
    return renderer.stats;
}

bool render_init() {
    if (!load_gl_functions()) {
        log_printf("No OpenGL context: the renderer is off\n");
        return false;
    }
    load_font();
    init_bike_drawing();
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(renderer.settings.flat_shading ? GL_FLAT : GL_SMOOTH);
    TextureSettings textures = texture_settings();
    textures.compression = renderer.settings.texture_compression;
    set_texture_settings(textures);
    renderer.ready = true;
    return true;
}

void render_shutdown() {
    if (!renderer.ready) return;
    free_terrain_drawing();
    free_scenery_drawing();
    free_roost_drawing();
    free_bike_drawing();
    free_font();
    free_hud();
    free_shaders();
    forget_mesh_shading();
    renderer.shaders_for = -1;
    // The caches hold GL names that die with the context.
    free_all_models();
    free_all_textures();
    renderer.ready = false;
    renderer.title_tried = false;
    renderer.title = 0;
    renderer.scene = nullptr;
    renderer.terrain = nullptr;
}

void render_set_scene(const RenderScene* scene) {
    renderer.scene = scene;
}

void render_track_loaded(Terrain& terrain) {
    renderer.terrain = &terrain;
    if (!renderer.ready) return;
    // Models of the last track may be gone; their sizes with them.
    forget_mesh_radii();
    // The track keeps its tile textures by name; they go up to the card here.
    log_printf("%lu bytes texture memory used before ground tiles loaded\n",
               static_cast<unsigned long>(texture_memory_total()));
    // A leading "!" loads a texture without mipmaps.
    const std::string no_mipmaps = renderer.settings.ground_mipmaps ? "" : "!";
    for (TileType& type : terrain.tile_table.types)
        if (!type.texture_handle && !type.texture.empty())
            type.texture_handle = load_texture((no_mipmaps + type.texture).c_str());
    // Each roost kind's picture, by name from the cache (most share one).
    for (TileType& type : terrain.tile_table.types)
        for (RoostKind& kind : type.roost)
            if (kind.kind != kRoostOff && !kind.texture_handle && !kind.texture.empty())
                kind.texture_handle = load_texture(kind.texture.c_str());
    log_printf("%lu bytes texture memory used after ground tiles loaded\n",
               static_cast<unsigned long>(texture_memory_total()));
    // A decal whose picture cannot be loaded is dropped from the track.
    auto& decals = terrain.decals;
    for (Decal& d : decals) d.texture_handle = load_texture(d.texture.c_str());
    decals.erase(std::remove_if(decals.begin(), decals.end(),
                                [](const Decal& d) { return d.texture_handle == 0; }),
                 decals.end());
    log_printf("%s\n", ground_texture_method_line(ground_texture_method(
                           settings().render_texture.text(), gl_api.framebuffer_objects)));
    // One distant-ground picture covers the whole field.
    log_printf("%dx%d low detail textures needed for %dx%d field\n", 1, 1, terrain.tiles,
               terrain.tiles);
    upload_terrain(terrain);
    log_printf("%lu bytes texture memory used after low detail ground textures\n",
               static_cast<unsigned long>(texture_memory_total()));
}

void render_track_freed() {
    renderer.terrain = nullptr;
    if (renderer.ready) {
        free_terrain_drawing();
        free_scenery_drawing();
    }
}

// The settings-file values can change in the menus at any time: take them
// afresh every frame. Command-line values stay as the main loop set them.
static void follow_settings() {
    const Settings& s = settings();
    RenderSettings& rs = renderer.settings;
    rs.fov = static_cast<float>(s.fov.value);
    rs.first_person_height = static_cast<float>(s.first_person_height.value);
    rs.first_person_angle = static_cast<float>(s.first_person_angle.value);
    rs.third_person_height = static_cast<float>(s.third_person_height.value);
    rs.third_person_distance = static_cast<float>(s.third_person_distance.value);
    rs.rigid_camera = std::string(s.rigid_camera.text()) == "Yes";
    rs.hide_rider = std::string(s.hide_rider.text()) == "Yes";
    // "Use Shader Programs" and the ground method can change in the menus:
    // the programs are built (or dropped) when they do.
    bool wanted = std::string(s.use_shader.text()) == "Yes";
    bool terrain = std::string(s.render_texture.text()).rfind("Shaders/", 0) == 0;
    int want = (wanted ? 1 : 0) | (terrain ? 2 : 0);
    if (want != renderer.shaders_for) {
        renderer.shaders_for = want;
        stop_shader_program();
        if (init_shaders(wanted, terrain))
            log_printf("Shader programs on\n");
        else if (wanted)
            log_printf("Shader programs are not available: drawing without them\n");
    }
}

void render_frame(const RenderFrame& frame) {
    if (!renderer.ready) return;
    follow_settings();
    advance_texture_animations(frame.total_time);
    RenderStats stats;
    int w = std::max(1, frame.width), h = std::max(1, frame.height);
    glViewport(0, 0, w, h);
    const RenderScene* scene = renderer.scene;
    const bool race = scene && scene->terrain && frame.view_mode != kNoTrackView;
    // Under a race the sky's ground colour stands in for the part of the
    // dome well below the horizon, which is not drawn.
    float clear[3] = {0, 0, 0};
    if (race) sky_clear_colour(scene->sky, clear);
    glClearColor(clear[0], clear[1], clear[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!race) {
        draw_title_background(w, h);
        if (frame.read_back) frame.read_back(w, h);
        draw_overlays(frame);
        renderer.stats = stats;
        return;
    }
    // The free camera of a replayed slot moves with the controls.
    float dt = static_cast<float>(std::clamp(frame.total_time - renderer.last_time, 0.0, 0.125));
    renderer.last_time = frame.total_time;
    const SceneRider* rider = viewed_rider(*scene);
    if (rider && !rider->live)
        move_free_camera(renderer.free_camera, frame.control_inputs[0],
                         frame.control_inputs[1] - frame.control_inputs[2], frame.control_inputs[8],
                         dt);

    Terrain& terrain = *scene->terrain;
    if (renderer.terrain != &terrain) render_track_loaded(terrain);
    stats.terrain_samples_refreshed = refresh_terrain(terrain, scene->sun_vector);

    ViewCamera cam = make_camera(frame, *scene);
    if (frame.adjust_camera) frame.adjust_camera(cam);
    float aspect = static_cast<float>(w) / h;
    float near_plane = scene->near_plane, far_plane = std::max(scene->far_plane, near_plane * 2);
    const float fov_y = vertical_fov(cam.fov, aspect);
    Mat4 projection = perspective_matrix(fov_y, aspect, near_plane, far_plane);
    // The riders' and placed models' detail follows how large they show.
    set_mesh_view_scale(0.5f * static_cast<float>(h) /
                        std::tan(std::clamp(fov_y, 1.0f, 179.0f) * 0.5f * 3.14159265f / 180));
    Mat4 view = view_matrix(cam);
    {
        // Reflective parts mirror the sky: eye directions back to the world.
        float eye_to_world[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) eye_to_world[r * 3 + c] = view.m[r * 4 + c];
        set_mesh_environment(scene->sky_env, eye_to_world,
                             std::string(settings().reflections.text()) == "Yes");
    }
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view.m);
    if (renderer.settings.print_orientation) log_orientation(cam);

    Frustum frustum = frustum_from_matrix(multiply(projection, view));
    TerrainDrawOptions opt;
    opt.detail_scale = renderer.settings.ground_detail_scale;
    opt.max_detail_distance = renderer.settings.max_detail_distance;
    opt.flat_shading = renderer.settings.flat_shading;
    opt.shader_ground = terrain_shaders_enabled();
    opt.method =
        ground_texture_method(settings().render_texture.text(), gl_api.framebuffer_objects);
    opt.sun = scene->sun_vector;
    opt.sun_colour = scene->sun_colour;
    opt.ambient = scene->ambient;
    {
        // The far ground shows its baked shading, which never runs past the
        // tile picture's own colours on level ground in the sun; the lit near
        // ground is scaled to match, so no seam shows where they meet.
        const float up = std::max(0.0f, normalize(scene->sun_vector).y);
        const float sum[3] = {scene->ambient.x + scene->sun_colour.x * up,
                              scene->ambient.y + scene->sun_colour.y * up,
                              scene->ambient.z + scene->sun_colour.z * up};
        const float k = 1.0f / std::max({1.0f, sum[0], sum[1], sum[2]});
        opt.sun_colour = opt.sun_colour * k;
        opt.ambient = opt.ambient * k;
    }
    // The near ground's normal textures are drawn before the scene: the
    // copying method draws them in the back buffer.
    stats.ground_normals_composed = prepare_ground_normals(terrain, cam, frustum, opt, w, h);
    glViewport(0, 0, w, h);

    SkyLook sky = scene->sky;
    for (int k = 0; k < 5 && k < static_cast<int>(scene->sky_textures.size()); ++k)
        if (!sky.faces[k] && !scene->sky_textures[k].empty())
            sky.faces[k] = scenery_texture(scene->sky_textures[k]);
    apply_fog(sky);
    glEnable(GL_DEPTH_TEST);

    // Opaque things front to back, so hidden pixels fail the depth test
    // before they are shaded (on a software rasteriser that is most of the
    // cost): riders first, then the ground, the placed models and the sky
    // where nothing covers it. Faded riders and sprites blend over all that.
    reset_model_polygons_drawn();
    {
        const float sun[3] = {scene->sun_vector.x, scene->sun_vector.y, scene->sun_vector.z};
        const float colour[3] = {scene->sun_colour.x, scene->sun_colour.y, scene->sun_colour.z};
        const float ambient[3] = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
        set_sun_light(sun, colour, ambient);
    }
    auto draw_riders = [&](bool faded) {
        for (size_t i = 0; i < scene->riders.size(); ++i) {
            const SceneRider& r = scene->riders[i];
            if (!r.bike || (r.fade < 1) != faded) continue;
            bool first_person = frame.view_mode == kRiderView && static_cast<int>(i) == scene->viewed;
            if (frame.view_mode == kRiderView && !first_person) {
                // The rider view cannot move out of another rider who rides into
                // the viewer: that rider is left out of the picture instead.
                std::vector<CameraSolid> own;
                add_rider_solids(*r.bike, own);
                bool eye_inside = false;
                for (const CameraSolid& solid : own) eye_inside |= inside_solid(solid, cam.eye, 0);
                if (eye_inside) continue;
            }
            // Riders out of the picture are not drawn: a sphere round the bike
            // and its rider (a thrown rider has its own).
            if (!first_person) {
                bool seen = false;
                for (int body : {int(kFrameBody), int(kRiderBody)})
                    if (dBodyID b = r.bike->body[body]) seen |= sphere_in_frustum(frustum, body_position(b), 4.0f);
                if (!seen) continue;
            }
            if (draw_rider(r, first_person, renderer.settings.hide_rider, cam.eye,
                           static_cast<int>(i) == scene->viewed))
                ++stats.riders_drawn;
        }
    };
    begin_rider_batch();
    draw_riders(false);
    draw_rider_batch();
    stats.ground_triangles = draw_terrain(terrain, cam, frustum, opt);
    draw_decals(*scene, terrain, {opt.sun, opt.sun_colour, opt.ambient});
    begin_mesh_batch();
    draw_statues(*scene, cam, frustum);
    end_mesh_batch();
    // The sky where the opaque scene left room, before anything blends.
    draw_sky(cam, sky, std::min(far_plane * 0.5f, 2000.0f));
    apply_fog(sky);
    glEnable(GL_DEPTH_TEST);
    draw_riders(true);
    draw_billboards(*scene, cam);
    if (scene->roost) stats.particles_drawn = draw_roost(*scene->roost, cam);
    glDisable(GL_FOG);
    stats.model_triangles = model_polygons_drawn();

    if (frame.hud) draw_hud(*frame.hud);
    if (frame.results) draw_results_screen(*frame.results, w, h);
    if (frame.read_back) frame.read_back(w, h);
    draw_overlays(frame);
    if (renderer.settings.glfinish) glFinish();
    stats.camera = cam;
    renderer.stats = stats;
}

void render_progress(const char* text, int width, int height) {
    if (!renderer.ready) return;
    glViewport(0, 0, std::max(1, width), std::max(1, height));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_title_background(width, height);
    begin_screen_frame(width, height);
    float scale = std::max(1.0f, std::floor(height / 240.0f));
    draw_text_centred(width * 0.5f, height * 0.7f, scale, text ? text : "", 1, 1, 1, 1);
    end_screen_frame();
}

bool render_screenshot(int width, int height) {
    if (!renderer.ready) return false;
    return save_screenshot(width, height);
}
