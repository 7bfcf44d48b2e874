#pragma once

#include <QString>

namespace hv::ui {

// Picks Qt Quick's renderer before the first window: on a machine without a GPU (no DRM device,
// e.g. a virtual X server or a remote session) OpenGL would run in Mesa's software rasteriser,
// which costs several times what Qt Quick's own software renderer needs for this flat interface.
class RendererChoice {
public:
    // True when the machine shows a graphics device that can run OpenGL in hardware.
    static bool hasGpu(const QString &deviceDir = QStringLiteral("/dev/dri"));

    // Whether to use the software renderer: no GPU, and the user chose no Qt Quick backend.
    static bool wantsSoftwareRenderer(bool gpu);

    // Applies the choice; must run before the first Qt Quick window is created.
    static void apply();
};

} // namespace hv::ui
