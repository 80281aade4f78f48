// rutline-sim model NAME: loads a ".km" model as the game would and prints
// its mesh chain and its level-of-detail switch distances.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "data/datafile.h"
#include "formats/km.h"

namespace {

// The model is read whole through the data layer, then parsed. Either failure prints its own
// message and returns false; parse_km's error text is printed as it stands.
bool load(const std::string& name, KmModel& model) {
    std::vector<uint8_t> bytes;
    if (!data_read_all(name.c_str(), bytes)) {
        std::fprintf(stderr, "Can't open model \"%s\"\n", name.c_str());
        return false;
    }
    std::string error;
    if (!parse_km(bytes, name, model, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

void print_meshes(const KmModel& model) {
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const KmMesh& m = model.meshes[i];
        std::printf("mesh %zu: shininess %g vertices %d triangles %d bones %d\n", i,
                    double(m.shininess), m.vertex_count(), m.triangle_count(), m.bone_count);
    }
}

}  // namespace

int cmd_model(int argc, char** argv) {
    // Exactly one argument, the model name, is accepted.
    if (argc != 2) {
        std::fprintf(stderr, "usage: rutline-sim model NAME\n");
        return 1;
    }
    std::string name = argv[1];
    KmModel model;
    if (!load(name, model)) return 1;
    std::printf("model %s: version %d, %zu meshes, %d drawn\n", name.c_str(), model.version,
                model.meshes.size(), model.drawn_mesh_count());
    print_meshes(model);
    // Only names starting with '@' have their level-of-detail siblings looked up among the data
    // names. A sibling that fails to load prints its error and is skipped.
    if (name[0] == '@') {
        for (const auto& [distance, lod_name] : km_lod_siblings(name, data_name_list())) {
            KmModel lod;
            if (!load(lod_name, lod)) continue;
            std::printf("lod %g %s: %zu meshes\n", double(distance), lod_name.c_str(),
                        lod.meshes.size());
        }
    }
    // Warnings gathered by the parser are printed after the mesh list.
    for (const std::string& w : model.warnings) std::printf("%s\n", w.c_str());
    return 0;
}
