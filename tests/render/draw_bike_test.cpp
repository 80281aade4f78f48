#include "render/draw_bike.h"

#include <gtest/gtest.h>

#include "cache_fixtures.h"
#include "formats/image.h"
#include "render/draw_mesh.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/texture.h"
#include "sim/bike.h"
#include "sim/world.h"

namespace {

// A chosen skin that cannot be loaded gives way to the model's own texture
// for its whole group, and the log says so once, not every frame.
TEST(RiderSkins, UnloadableSkinFallsBackToTheModelsTexture) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    LogCapture log;
    MemoryFiles files;
    Image im{2, 2, 3, 1, std::vector<uint8_t>(12, 200)};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(im, png));
    files.put("@bike-red.png", std::string(png.begin(), png.end()));
    files.put("@bike-broken.png", "not a picture");
    set_texture_file_reader(files.reader());

    struct Case {
        const char* chosen;
        const char* model_default;
        const char* drawn;
    };
    const Case cases[] = {
        {"@bike-red.png", "@bike.png", "@bike-red.png"},  // loads: the rider's choice
        {"", "@bike.png", "@bike.png"},                    // none chosen
        {"@bike-gone.png", "@bike.png", "@bike.png"},      // no such file
        {"@bike-broken.png", "@wheels.png", "@wheels.png"},  // not a picture
        {"@bike-gone.png", nullptr, ""},                   // a model without a texture
    };
    for (int pass = 0; pass < 2; ++pass)  // the second pass is the next frame
        for (const Case& c : cases)
            EXPECT_EQ(rider_skin(c.chosen, c.model_default), c.drawn) << c.chosen;
    EXPECT_EQ(log.count("Can't load skin \"@bike-gone.png\", using \"@bike.png\"\n"), 1);
    EXPECT_EQ(log.count("Can't load skin \"@bike-broken.png\", using \"@wheels.png\"\n"), 1);
    EXPECT_EQ(log.count("Can't load skin \"@bike-red.png\""), 0);

    free_bike_drawing();
    free_all_textures();
    set_texture_file_reader({});
}

// What a rider is drawn with is looked up once, not every frame, but again
// when a skin changes and when the data is loaded again (so what the rider
// uses is kept when the last load's leftovers are freed).
TEST(RiderLooks, FollowChangedSkinsAndANewLoad) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    LogCapture log;
    MemoryFiles files;
    Image im{2, 2, 3, 1, std::vector<uint8_t>(12, 200)};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(im, png));
    files.put("@bike-red.png", std::string(png.begin(), png.end()));
    set_texture_file_reader(files.reader());
    const int generation = load_generation();
    set_load_generation(generation + 1);
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "kx125");
    ASSERT_TRUE(bike);
    SceneRider rider;
    rider.bike = bike.get();
    rider.slot = 3;
    rider.number = "7";
    rider.bike_texture = "@bike-red.png";
    draw_rider(rider, false, false, Vec3{0, 2, -10});
    const unsigned red = load_texture("@bike-red.png");
    ASSERT_NE(red, 0u);
    // The next load: the rider's skin is still drawn, so it stays.
    set_load_generation(generation + 2);
    draw_rider(rider, false, false, Vec3{0, 2, -10});
    free_textures();
    TextureInfo info;
    EXPECT_TRUE(find_texture(red, info));
    // A new skin is looked at on the next frame, and only once.
    rider.bike_texture = "@bike-gone.png";
    for (int frame = 0; frame < 2; ++frame) draw_rider(rider, false, false, Vec3{0, 2, -10});
    EXPECT_EQ(log.count("Can't load skin \"@bike-gone.png\""), 1);

    bike.reset();
    close_physics_world(pw);
    free_bike_drawing();
    free_all_textures();
    set_texture_file_reader({});
    set_load_generation(generation);
}

// The parts' detail follows their size on the screen, but the rider the
// camera follows keeps going by the eye distance: seen 20 ft away in a
// 640 x 480 window (224 pixels per ft at 1 ft) a rider takes the lower
// detail, unless followed; in a larger view both keep the full detail.
TEST(RiderDetail, FollowedRiderGoesByDistanceOthersBySize) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    ASSERT_TRUE(load_gl_functions());
    const int generation = load_generation();
    set_load_generation(generation + 1);
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "kx125");
    ASSERT_TRUE(bike);
    const BikePartFiles& f = bike->model.files;
    MemoryFiles files;
    const std::string full =
        "KM1\n32 1 1 1 1 4 2\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n"
        "0 1 0 0 0 1 0 1\n0 1 2\n0 2 3\n";
    const std::string low = "KM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
                            "0 1 0 0 0 1 0 1\n0 1 2\n";
    int parts = 0;
    for (const char* name : {f.frame_model, f.fork_upper_model, f.fork_lower_model, f.swingarm_model,
                             f.front_wheel_model, f.rear_wheel_model, f.rider_body_model,
                             f.rider_head_model}) {
        if (!name || !*name) continue;
        std::string stem = name;
        stem.resize(stem.rfind('.'));
        files.put(name, full);
        files.put(stem + "_lod5.km", low);
        ++parts;
    }
    ASSERT_GT(parts, 4);
    set_model_file_reader(files.reader());
    set_model_name_list([&files] { return files.names(); });
    SceneRider rider;
    rider.bike = bike.get();
    rider.slot = 2;
    const Vec3 eye = body_position(bike->body[kFrameBody]) + Vec3{20, 0, 0};
    auto triangles = [&](float pixels_per_ft, bool followed) {
        set_mesh_view_scale(pixels_per_ft);
        reset_model_polygons_drawn();
        draw_rider(rider, false, false, eye, followed);
        EXPECT_EQ(mesh_view_scale(), pixels_per_ft);  // as the frame set it
        return model_polygons_drawn();
    };
    EXPECT_EQ(triangles(224, false), parts);
    EXPECT_EQ(triangles(224, true), 2 * parts);
    EXPECT_EQ(triangles(512, false), 2 * parts);
    // Batched, each part keeps the scale it was gathered with.
    begin_rider_batch();
    set_mesh_view_scale(224);
    reset_model_polygons_drawn();
    draw_rider(rider, false, false, eye, true);
    rider.slot = 3;
    draw_rider(rider, false, false, eye, false);
    draw_rider_batch();
    EXPECT_EQ(model_polygons_drawn(), 3 * parts);

    set_mesh_view_scale(0);
    bike.reset();
    close_physics_world(pw);
    free_bike_drawing();
    free_all_models();
    set_model_file_reader(nullptr);
    set_model_name_list(nullptr);
    set_load_generation(generation);
}

// A skinned part's bones follow the bike's bodies: a vertex on any bone,
// posed and then carried by the part's own body, lands where that bone's
// body has taken it since the bike was built.
TEST(RiderBones, EachBoneFollowsItsBodyRelativeToThePart) {
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "kx125");
    ASSERT_TRUE(bike);
    Vec3 built[kBikeBodyCount];
    dMatrix3 was[kBikeBodyCount];
    for (int b = 0; b < kBikeBodyCount; ++b) {
        built[b] = body_position(bike->body[b]);
        std::copy(dBodyGetRotation(bike->body[b]), dBodyGetRotation(bike->body[b]) + 12, was[b]);
    }
    // As built, every bone leaves the vertices where they are.
    for (const BonePose& bone : bike_bone_poses(*bike, kRiderBody)) {
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(bone.rotation[k], k % 4 == 0 ? 1 : 0, 1e-5);
        EXPECT_NEAR(length(bone.translation - bone.centre), 0, 1e-5);
    }
    // The rider leans and the frame pitches and climbs.
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, 0.4);
    dBodySetRotation(bike->body[kRiderBody], r);
    dRFromAxisAndAngle(r, 1, 0, 0, -0.3);
    dBodySetRotation(bike->body[kFrameBody], r);
    dBodySetPosition(bike->body[kFrameBody], built[kFrameBody].x, built[kFrameBody].y + 2, built[kFrameBody].z);
    // Where body b has taken a point p of the built bike.
    auto carried = [&](int b, Vec3 p) {
        Vec3 d = p - built[b];
        const dReal* now = dBodyGetRotation(bike->body[b]);
        float l[3];
        for (int i = 0; i < 3; ++i)
            l[i] = float(was[b][0 * 4 + i] * d.x + was[b][1 * 4 + i] * d.y + was[b][2 * 4 + i] * d.z);
        float w[3];
        for (int i = 0; i < 3; ++i) w[i] = float(now[i * 4] * l[0] + now[i * 4 + 1] * l[1] + now[i * 4 + 2] * l[2]);
        return body_position(bike->body[b]) + Vec3{w[0], w[1], w[2]};
    };
    std::vector<BonePose> bones = bike_bone_poses(*bike, kRiderBody);
    ASSERT_EQ(bones.size(), size_t(kBikeBodyCount));
    const Vec3 p = built[kRiderBody] + Vec3{0.3f, -1.1f, 0.4f};  // about where a foot is
    for (int b : {int(kFrameBody), int(kRiderBody), int(kSwingarmBody)}) {
        SCOPED_TRACE(b);
        const BonePose& bone = bones[size_t(b)];
        Vec3 d = p - bone.centre;
        const float* m = bone.rotation;
        Vec3 posed = Vec3{m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
                          m[6] * d.x + m[7] * d.y + m[8] * d.z} +
                     bone.translation;
        EXPECT_NEAR(length(carried(kRiderBody, posed) - carried(b, p)), 0, 1e-4);
    }
    // The frame's bone moved the foot: it is not the rider's own.
    EXPECT_GT(length(carried(kFrameBody, p) - carried(kRiderBody, p)), 0.5f);
    bike.reset();
    close_physics_world(pw);
    free_bike_drawing();
}

}  // namespace
