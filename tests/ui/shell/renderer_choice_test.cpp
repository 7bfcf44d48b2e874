/*
 * Checks that a GPU is recognised from the entry names in a device folder, and how that answer
 * combines with three environment variables to decide on the software renderer.
 */
#include "ui/renderer_choice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::ui {
namespace {

// A folder standing in for /dev/dri with the given device names in it.
bool gpuWithDevices(const QStringList &names)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    for (const QString &name : names) {
        // Each file is created empty and closed at the end of its turn, so a positive answer rests
        // on the entry's name, not on a working device.
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The check has to run while dir is alive, because its destructor deletes the folder.
    return RendererChoice::hasGpu(dir.path());
}

TEST(RendererChoiceTest, AGpuIsSeenOnlyThroughItsDrmDeviceNodes)
{
    const struct {
        QStringList devices;
        bool gpu;
    } cases[] = {
        {{}, false},
        {{QStringLiteral("by-path")}, false},
        {{QStringLiteral("renderD128")}, true},
        {{QStringLiteral("card0")}, true},
        {{QStringLiteral("card1"), QStringLiteral("renderD129")}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gpuWithDevices(c.devices), c.gpu) << c.devices.join(QLatin1Char(',')).toStdString();
    // A missing folder counts as no GPU, just like the empty one in the first row.
    EXPECT_FALSE(RendererChoice::hasGpu(QStringLiteral("/nonexistent/dri")));
}

TEST(RendererChoiceTest, SoftwareRendererOnlyWithoutGpuAndWithoutTheUsersOwnChoice)
{
    // Without a GPU the answer is software, unless a backend is named: "rhi" with gpu false gives
    // false. LIBGL_ALWAYS_SOFTWARE=1 gives true even with a GPU.
    const struct {
        const char *variable;
        const char *value;
        bool gpu;
        bool software;
    } cases[] = {
        {nullptr, nullptr, false, true},
        {nullptr, nullptr, true, false},
        {"LIBGL_ALWAYS_SOFTWARE", "1", true, true},
        {"QT_QUICK_BACKEND", "rhi", false, false},
        {"QSG_RHI_BACKEND", "opengl", false, false},
    };
    for (const auto &c : cases) {
        // Values inherited from the calling shell would otherwise decide the rows that set no
        // variable.
        for (const char *name : {"LIBGL_ALWAYS_SOFTWARE", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"})
            qunsetenv(name);
        if (c.variable)
            qputenv(c.variable, c.value);
        EXPECT_EQ(RendererChoice::wantsSoftwareRenderer(c.gpu), c.software)
            << (c.variable ? c.variable : "no variable") << " gpu=" << c.gpu;
        if (c.variable)
            qunsetenv(c.variable);
    }
}

} // namespace
} // namespace hv::ui
