// A burst of flash progress events into the real update progress dialog in a real window:
// counts the frames the window draws and the dialog's progress redraws, with the CPU time the
// burst costs. Run by bench/ui/run-flash-burst under Xvfb; not a test.
#include "ui/product/update_progress_dialog_model.h"
#include "ui/shell/notification_service.h"
#include "ui/shell/qml_singletons.h"
#include "ui/shell/theme_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace hv;
using namespace std::chrono_literals;

namespace {

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void spin(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

updator::DeviceProgressEvent firstModuleFlashing()
{
    return updator::DeviceProgressEvent{{updator::DeviceUpdateProgress{registry::HalvorineProjectIds::VLT_GCU_ID,
                                                                        QStringLiteral("Gimbal Control Unit"), std::nullopt,
                                                                        updator::UpdatorDeviceStage::inProgress, 1},
                                         updator::DeviceUpdateProgress{registry::HalvorineProjectIds::GPM_ID,
                                                                        QStringLiteral("Gimbal Power Module"), std::nullopt,
                                                                        updator::UpdatorDeviceStage::queued, 1}}};
}

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // Made before the engine, so that they outlive the window's bindings.
    ui::ThemeController theme(QStringLiteral("light"), [] { return false; }, [](const QString &) {});
    ui::UpdateProgressDialogModel dialog([] {}, [] { return QString(); }, ui::NotificationService::instance());
    ui::linkQmlTypes();
    QQmlApplicationEngine engine;
    ui::provideToQml(engine, &theme);
    engine.setInitialProperties({{QStringLiteral("dialogModel"), QVariant::fromValue(&dialog)}});
    // Placed beside the interface's own files, so that their names resolve.
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Halvorine.Ui
ApplicationWindow {
    id: window
    required property UpdateProgressDialogModel dialogModel
    width: 800; height: 700; visible: true
    UpdateProgressDialog { model: window.dialogModel }
}
)", QUrl(QStringLiteral("qrc:/qt/qml/Halvorine/Ui/qml/FlashBurstWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    dialog.runEvent(updator::DownloadStageEvent{updator::UpdatorDownloadStage::complete, 2});
    dialog.runEvent(firstModuleFlashing());
    spin(500ms);

    struct Shape {
        const char *name;
        int perTick; // events delivered per 1 ms timer tick; 1000 = all in one turn of the loop
    };
    std::printf("%-34s %8s %8s %10s %12s %14s\n", "burst of 1000 progress events", "wall ms", "frames", "redraws",
                "CPU ms", "redraws/frame");
    bool ok = true;
    for (const Shape shape : {Shape{"all in one turn of the loop", 1000}, Shape{"2 per ms (a fast flasher)", 2},
                              Shape{"10 per ms", 10}}) {
        spin(200ms);
        const int framesBefore = frames;
        const int redrawsBefore = dialog.progressRedraws();
        const double cpuBefore = cpuMs();
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        QTimer feeder;
        feeder.setInterval(1);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            for (int i = 0; i < shape.perTick && sent < 1000; ++i, ++sent)
                dialog.flashProgress(registry::HalvorineProjectIds::VLT_GCU_ID,
                                     {flashing::FlashStage::writing, (sent + 1) / 1000.0});
            if (sent >= 1000)
                feeder.stop();
        });
        feeder.start();
        while (sent < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double burstMs = double(clock.elapsed());
        spin(100ms); // the last redraw and its frame
        const double wallMs = double(clock.elapsed());
        const int drawn = frames - framesBefore;
        const int redraws = dialog.progressRedraws() - redrawsBefore;
        const double cpu = cpuMs() - cpuBefore;
        // At most one redraw per frame the window drew (and about one per 60 Hz interval).
        Q_UNUSED(burstMs);
        const bool within = redraws <= drawn;
        ok = ok && within;
        std::printf("%-34s %8.0f %8d %10d %12.1f %14.2f %s\n", shape.name, wallMs, drawn, redraws, cpu,
                    drawn ? double(redraws) / drawn : 0.0, within ? "OK" : "TOO MANY");
    }
    std::printf("last text: %s\n", qPrintable(dialog.stageText()));
    return ok ? 0 : 2;
}
