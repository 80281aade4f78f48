// Fuzzes the scenery readers over a small sloping ground: the first byte
// picks billboards, statues, decals, lighting, cameras or flaggers, the rest
// is the file. Accepted records are written back and looked up the way the
// texture loader finds their companion maps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_texture.h"
#include "track/scenery.h"
#include "track/terrain.h"

namespace {

const Terrain& ground() {
    static const Terrain t = [] {
        Terrain g;
        make_flat_terrain(g, 3, 2.0f, 1.0f);
        for (size_t i = 0; i < g.heights.size(); ++i) g.heights[i] = 0.5f * float(i % 17);
        return g;
    }();
    return t;
}

void companions(const std::string& texture, const std::string& model) {
    if (texture.size() > 4096 || model.size() > 4096) return;
    statue_map_candidates(texture, model, "_norm");
    companion_names(texture, CompanionKind::specular, true);
    terrain_companion_names(texture, CompanionKind::normal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Terrain& g = ground();
    Scenery s;
    switch (data[0] % 6) {
        case 0:
            read_billboards(text, g, s);
            write_billboards(s.billboards, g);
            for (const Billboard& b : s.billboards) companions(b.texture, b.texture);
            break;
        case 1:
            read_statues(text, g, s);
            write_statues(s.statues, g);
            for (const Statue& st : s.statues) companions(st.texture, st.model);
            break;
        case 2: {
            std::vector<Decal> decals = read_decals(text);
            write_decals(decals);
            break;
        }
        case 3: {
            std::vector<std::string> warnings;
            Lighting l = read_lighting(text, warnings);
            if (!std::isfinite(l.near_plane) || !std::isfinite(l.far_plane)) __builtin_trap();
            break;
        }
        case 4:
            read_cameras(text, g);
            break;
        case 5: {
            Flaggers f = read_flaggers(text, g, data[0] / 6);
            update_flaggers(f, g, 3.0, 128, 2, 5, 2, {0, 1});
            break;
        }
    }
    return 0;
}
