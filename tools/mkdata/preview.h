// Inspection pictures of generated models (written only with --preview).
#pragma once

#include <string>
#include <vector>

#include "core/vec.h"
#include "mkdata.h"

struct PreviewPart {
    std::string km;
    std::vector<Vec3> colours;  // per mesh, 0..255
};

void preview_models(Output& out, const std::string& name, const std::vector<PreviewPart>& parts);
