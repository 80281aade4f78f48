#include "render/draw_bike.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "render/draw_mesh.h"
#include "render/draw_scenery.h"
#include "render/font.h"
#include "render/gl.h"
#include "core/log.h"
#include "render/texture.h"
#include "sim/bike.h"
#include "sim/setup.h"
#include "sim/world.h"

namespace {

// Where each body stood when a bike of a model was built: the part models
// are made in that pose, so a part is drawn by moving it from there to where
// its body is now.
struct BuildPose {
    Vec3 position[kBikeBodyCount];
    float rotation[kBikeBodyCount][9];  // row-major 3 x 3
};

// The parts of a rider as drawn: which model each body carries and with
// which texture. Looked up by name when the rider's bike, skins or number
// change or the data is loaded again, not every frame.
enum RiderPart {
    kPartFrame,
    kPartForkUpper,
    kPartForkLower,
    kPartSwingarm,
    kPartFrontWheel,
    kPartRearWheel,
    kPartBody,
    kPartBodyFirstPerson,
    kPartHead,
    kPartSidePlates,
    kPartFrontPlate,
    kPartRiderPlate,
    kRiderParts
};

struct RiderLook {
    int generation = -1;
    const char* model_key = nullptr;
    std::string bike_skin, wheel_skin, body_skin, head_skin, number;  // as asked for
    const BuildPose* pose = nullptr;
    const Model* models[kRiderParts] = {};
    unsigned bike_tex = 0, wheel_tex = 0, body_tex = 0, head_tex = 0, plate = 0;
};

// A part of an opaque rider waiting in the batch: where it is drawn and
// with what.
struct QueuedPart {
    float matrix[16];
    const Model* model;
    unsigned texture;
    bool plate;  // number plates go after every other part
    float eye_distance;
    float view_scale;  // set_mesh_view_scale() for it
    const BikeState* bike;
    int body_index;
    int order;  // place in the queue, to keep ties as they came
};

struct BikeDrawing {
    bool batching = false;
    std::vector<QueuedPart> queue;
    std::map<std::string, BuildPose> poses;  // by model key
    std::map<std::string, GLuint> plates;    // number plate texture by number text
    std::set<std::string> missing_skins;     // skins already reported as unloadable
    std::vector<RiderLook> looks;            // by rider slot
};
BikeDrawing bike_drawing;

void read_rotation(dBodyID b, float out[9]) {
    const dReal* r = dBodyGetRotation(b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = static_cast<float>(r[i * 4 + j]);
}

const BuildPose& build_pose(const BikeModel& model) {
    auto it = bike_drawing.poses.find(model.key);
    if (it != bike_drawing.poses.end()) return it->second;
    BuildPose pose{};
    {
        PhysicsWorld scratch;
        open_physics_world(scratch);
        BikePtr bike = build_bike(scratch, model.key);
        for (int b = 0; b < kBikeBodyCount; ++b) {
            if (!bike || !bike->body[b]) {
                for (int k = 0; k < 9; ++k) pose.rotation[b][k] = (k % 4 == 0) ? 1.0f : 0.0f;
                continue;
            }
            pose.position[b] = body_position(bike->body[b]);
            read_rotation(bike->body[b], pose.rotation[b]);
        }
        bike.reset();
        close_physics_world(scratch);
    }
    return bike_drawing.poses.emplace(model.key, pose).first->second;
}

// Column-major matrix taking build-pose coordinates to the body's present
// place: T(now) * R(now) * R(build)^T * T(-build).
void part_matrix(const BuildPose& pose, int body_index, dBodyID body, float out[16]) {
    float now[9];
    read_rotation(body, now);
    const float* was = pose.rotation[body_index];
    float m[9];  // now * was^T
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float s = 0;
            for (int k = 0; k < 3; ++k) s += now[i * 3 + k] * was[j * 3 + k];
            m[i * 3 + j] = s;
        }
    Vec3 p = body_position(body), q = pose.position[body_index];
    Vec3 mq{m[0] * q.x + m[1] * q.y + m[2] * q.z, m[3] * q.x + m[4] * q.y + m[5] * q.z,
            m[6] * q.x + m[7] * q.y + m[8] * q.z};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[c * 4 + r] = m[r * 3 + c];
    out[3] = out[7] = out[11] = 0;
    out[12] = p.x - mq.x;
    out[13] = p.y - mq.y;
    out[14] = p.z - mq.z;
    out[15] = 1;
}

// The plate of a number in the bike graphics' colours (white with black
// digits unless the graphics' sidecar says otherwise).
GLuint plate_texture(const std::string& number, const std::string& bike_texture) {
    PlateColours colours;
    if (unsigned id = scenery_texture(bike_texture)) {
        TextureInfo info;
        if (find_texture(id, info)) colours = number_plate_colours(info.sidecar.c_str());
    }
    std::string key = number + "|" + std::to_string(colours.background[0]) + "," +
                      std::to_string(colours.background[1]) + "," +
                      std::to_string(colours.background[2]) + "|" +
                      std::to_string(colours.digits[0]) + "," + std::to_string(colours.digits[1]) +
                      "," + std::to_string(colours.digits[2]);
    auto it = bike_drawing.plates.find(key);
    if (it != bike_drawing.plates.end()) return it->second;
    // 128 x 128, the number (up to 7 characters) in dots.
    const int size = 128;
    std::vector<unsigned char> px(size * size * 3);
    for (int i = 0; i < size * size; ++i)
        for (int k = 0; k < 3; ++k) px[i * 3 + k] = colours.background[k];
    std::string text = number.substr(0, 7);
    if (!text.empty()) {
        int n = static_cast<int>(text.size());
        int dot = std::max(1, std::min(size / (n * 6), size / 9));
        int x0 = (size - n * 6 * dot + dot) / 2, y0 = (size - 7 * dot) / 2;
        for (int i = 0; i < n; ++i) {
            unsigned long long bits = font_glyph_bits(text[i]);
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if ((bits >> (row * 5 + col)) & 1)
                        for (int dy = 0; dy < dot; ++dy)
                            for (int dx = 0; dx < dot; ++dx) {
                                int x = x0 + (i * 6 + col) * dot + dx, y = y0 + row * dot + dy;
                                if (x >= 0 && x < size && y >= 0 && y < size)
                                    for (int k = 0; k < 3; ++k)
                                        px[(y * size + x) * 3 + k] = colours.digits[k];
                            }
        }
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    bike_drawing.plates[key] = tex;
    return tex;
}

bool has_skinned_mesh(const Model& model) {
    for (const KmMesh& m : model.km.meshes)
        if (m.bone_count > 0) return true;
    return false;
}

void draw_placed_part(const float m[16], const Model& model, unsigned texture, float alpha,
                      float eye_distance, const BikeState& bike, int body_index) {
    glPushMatrix();
    glMultMatrixf(m);
    std::vector<BonePose> bones;
    if (has_skinned_mesh(model)) bones = bike_bone_poses(bike, body_index);
    draw_mesh_model(model, texture, alpha, eye_distance, bones.empty() ? nullptr : &bones);
    glPopMatrix();
}

bool draw_part(const BuildPose& pose, const BikeState& bike, int body_index, const Model* model,
               unsigned texture, float alpha, Vec3 eye, bool plate) {
    dBodyID body = bike.body[body_index];
    if (!body || !model) return false;
    const float eye_distance = length(body_position(body) - eye);
    if (bike_drawing.batching && alpha >= 1) {
        QueuedPart q;
        part_matrix(pose, body_index, body, q.matrix);
        q.model = model;
        q.texture = texture;
        q.plate = plate;
        q.eye_distance = eye_distance;
        q.view_scale = mesh_view_scale();
        q.bike = &bike;
        q.body_index = body_index;
        q.order = static_cast<int>(bike_drawing.queue.size());
        bike_drawing.queue.push_back(q);
        return true;
    }
    float m[16];
    part_matrix(pose, body_index, body, m);
    draw_placed_part(m, *model, texture, alpha, eye_distance, bike, body_index);
    return true;
}

const Model* part_model(const char* name) {
    return name && *name ? load_mesh_model(name) : nullptr;
}

// The rider's parts and textures, looked up again only when something they
// are looked up by has changed.
const RiderLook& rider_look(const SceneRider& rider) {
    const BikeState& bike = *rider.bike;
    const size_t slot = static_cast<size_t>(std::max(rider.slot, 0));
    if (bike_drawing.looks.size() <= slot) bike_drawing.looks.resize(slot + 1);
    RiderLook& look = bike_drawing.looks[slot];
    if (look.generation == load_generation() && look.model_key == bike.model.key &&
        look.bike_skin == rider.bike_texture && look.wheel_skin == rider.wheel_texture &&
        look.body_skin == rider.body_texture && look.head_skin == rider.head_texture &&
        look.number == rider.number)
        return look;
    look = RiderLook{};
    look.generation = load_generation();
    look.model_key = bike.model.key;
    look.bike_skin = rider.bike_texture;
    look.wheel_skin = rider.wheel_texture;
    look.body_skin = rider.body_texture;
    look.head_skin = rider.head_texture;
    look.number = rider.number;
    const BikePartFiles& f = bike.model.files;
    look.pose = &build_pose(bike.model);
    const char* names[kRiderParts] = {
        f.frame_model,       f.fork_upper_model, f.fork_lower_model,    f.swingarm_model,
        f.front_wheel_model, f.rear_wheel_model, f.rider_body_model,    f.rider_body_fp_model,
        f.rider_head_model,  f.side_plates_model, f.front_plate_model, f.rider_plate_model};
    for (int k = 0; k < kRiderParts; ++k) look.models[k] = part_model(names[k]);
    const std::string bike_skin = rider_skin(rider.bike_texture, f.bike_texture);
    look.bike_tex = scenery_texture(bike_skin);
    look.wheel_tex = scenery_texture(rider_skin(rider.wheel_texture, f.wheel_texture));
    look.body_tex = scenery_texture(rider_skin(rider.body_texture, f.rider_texture));
    look.head_tex = scenery_texture(rider_skin(rider.head_texture, f.helmet_texture));
    look.plate = plate_texture(rider.number, bike_skin);
    return look;
}


// Centre of a model's drawn vertices (the head's, for the rider's eyes).
bool model_centre(const Model& model, Vec3& out) {
    double s[3] = {0, 0, 0};
    size_t n = 0;
    for (const KmMesh& m : model.km.meshes) {
        if (m.drawn_marker()) break;
        for (size_t i = 0; i + 2 < m.positions.size(); i += 3, ++n)
            for (int k = 0; k < 3; ++k) s[k] += m.positions[i + k];
    }
    if (n == 0) return false;
    out = {float(s[0] / n), float(s[1] / n), float(s[2] / n)};
    return true;
}

}  // namespace

bool rider_eye_position(const BikeState& bike, Vec3& eye) {
    dBodyID body = bike.body[kRiderBody];
    if (!body || !bike.model.key) return false;
    const Model* head = load_mesh_model(bike.model.files.rider_head_model ? bike.model.files.rider_head_model : "");
    Vec3 centre;
    if (!head || !model_centre(*head, centre)) return false;
    float m[16];
    part_matrix(build_pose(bike.model), kRiderBody, body, m);
    eye = {m[0] * centre.x + m[4] * centre.y + m[8] * centre.z + m[12],
           m[1] * centre.x + m[5] * centre.y + m[9] * centre.z + m[13],
           m[2] * centre.x + m[6] * centre.y + m[10] * centre.z + m[14]};
    return true;
}

std::string rider_skin(const std::string& chosen, const char* model_default) {
    std::string fallback = model_default ? model_default : "";
    if (chosen.empty() || chosen == fallback || scenery_texture(chosen)) {
        return chosen.empty() ? fallback : chosen;
    }
    if (bike_drawing.missing_skins.insert(chosen).second)
        log_printf("Can't load skin \"%.900s\", using \"%.900s\"\n", chosen.c_str(),
                   fallback.c_str());
    return fallback;
}

std::vector<BonePose> bike_bone_poses(const BikeState& bike, int part_body) {
    std::vector<BonePose> bones;
    if (part_body < 0 || part_body >= kBikeBodyCount || !bike.body[part_body] || !bike.model.key)
        return bones;
    const BuildPose& pose = build_pose(bike.model);
    // Each body's motion since the build as x -> A x + t (column-major 4 x 4).
    float part[16];
    part_matrix(pose, part_body, bike.body[part_body], part);
    for (int b = 0; b < kBikeBodyCount; ++b) {
        float m[16];
        if (bike.body[b])
            part_matrix(pose, b, bike.body[b], m);
        else
            std::copy(part, part + 16, m);
        // Relative to the part: A_part^T A_b about the bone's build position,
        // then A_part^T (A_b c + t_b - t_part).
        BonePose bone;
        bone.centre = pose.position[b];
        const Vec3 c = bone.centre;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                float s = 0;
                for (int k = 0; k < 3; ++k) s += part[i * 4 + k] * m[j * 4 + k];
                bone.rotation[i * 3 + j] = s;
            }
        Vec3 moved{m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12] - part[12],
                   m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13] - part[13],
                   m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14] - part[14]};
        bone.translation = {part[0] * moved.x + part[1] * moved.y + part[2] * moved.z,
                            part[4] * moved.x + part[5] * moved.y + part[6] * moved.z,
                            part[8] * moved.x + part[9] * moved.y + part[10] * moved.z};
        bones.push_back(bone);
    }
    return bones;
}

void init_bike_drawing() {}

void free_bike_drawing() {
    for (auto& [number, tex] : bike_drawing.plates)
        if (tex) glDeleteTextures(1, &tex);
    bike_drawing = BikeDrawing{};
}

bool draw_rider(const SceneRider& rider, bool first_person, bool hide_rider, Vec3 eye,
                bool followed) {
    const BikeState* bike = rider.bike;
    if (!bike || !bike->body[kFrameBody] || !bike->model.key || rider.fade <= 0) return false;
    // The followed rider's detail goes by the eye distance alone.
    const float view_scale = mesh_view_scale();
    if (followed) set_mesh_view_scale(0);
    const RiderLook& look = rider_look(rider);
    const BuildPose& pose = *look.pose;
    const float a = std::clamp(rider.fade, 0.0f, 1.0f);
    int drawn = 0;
    auto part = [&](int body_index, int which, unsigned texture) {
        const bool plate = which == kPartSidePlates || which == kPartFrontPlate ||
                           which == kPartRiderPlate;
        drawn += draw_part(pose, *bike, body_index, look.models[which], texture, a, eye, plate);
    };
    part(kFrameBody, kPartFrame, look.bike_tex);
    part(kForkUpperBody, kPartForkUpper, look.bike_tex);
    part(kForkLowerBody, kPartForkLower, look.bike_tex);
    part(kSwingarmBody, kPartSwingarm, look.bike_tex);
    part(kFrontWheelBody, kPartFrontWheel, look.wheel_tex);
    part(kRearWheelBody, kPartRearWheel, look.wheel_tex);
    if (!(first_person && hide_rider))
        part(kRiderBody, first_person ? kPartBodyFirstPerson : kPartBody, look.body_tex);
    if (!first_person) part(kRiderBody, kPartHead, look.head_tex);
    // Number plates: the texture is made from the number, not by name.
    part(kFrameBody, kPartSidePlates, look.plate);
    part(kForkUpperBody, kPartFrontPlate, look.plate);
    if (!first_person) part(kRiderBody, kPartRiderPlate, look.plate);
    set_mesh_view_scale(view_scale);
    return drawn > 0;
}

void begin_rider_batch() {
    bike_drawing.batching = true;
    bike_drawing.queue.clear();
}

void draw_rider_batch() {
    bike_drawing.batching = false;
    auto& queue = bike_drawing.queue;
    // Grouped by texture, then by model, so each picture (and the programs
    // that go with it) is set once for all the riders that share it. The
    // plates go last as they would on each rider alone: where a plate and
    // the frame meet at equal depth the first drawn stays.
    std::sort(queue.begin(), queue.end(), [](const QueuedPart& a, const QueuedPart& b) {
        if (a.plate != b.plate) return b.plate;
        if (a.texture != b.texture) return a.texture < b.texture;
        if (a.model != b.model) return a.model < b.model;
        return a.order < b.order;
    });
    const float view_scale = mesh_view_scale();
    begin_mesh_batch();
    for (const QueuedPart& q : queue) {
        set_mesh_view_scale(q.view_scale);
        draw_placed_part(q.matrix, *q.model, q.texture, 1, q.eye_distance, *q.bike, q.body_index);
    }
    end_mesh_batch();
    set_mesh_view_scale(view_scale);
    queue.clear();
}
