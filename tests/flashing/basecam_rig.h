#pragma once

// The simulator's Basecam controller (and a gimbal control unit) in this process, on real
// pseudo-terminals: the flashers open them through the real serial port code, and both sides
// run on the test's event loop.

#include "support/async_test_support.h"

#include "devsim/simulated_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace hv::testing {

class BasecamRig {
public:
    // Port 0: a gimbal control unit (SAPI); port 1: the Basecam controller.
    explicit BasecamRig(devsim::PortSpec controller = basecamController())
    {
        ensureCoreApplication();
        devsim::PortSpec gcu;
        gcu.projectId = 25;
        gcu.modules.append(devsim::ModuleSpec{25, 1, 0, 0});
        m_gcu = std::make_unique<devsim::SimulatedPort>(gcu, 0, m_dir.path(), std::chrono::nanoseconds{0});
        m_controller = std::make_unique<devsim::SimulatedPort>(controller, 1, m_dir.path(), std::chrono::nanoseconds{0});
        QObject::connect(m_gcu.get(), &devsim::SimulatedPort::mcuBootRequested, m_controller.get(),
                         [this] { m_controller->enterBootloader(QStringLiteral("vltMcuBoot system action")); });
    }

    static devsim::PortSpec basecamController()
    {
        devsim::PortSpec spec;
        spec.projectId = 11;
        spec.basecam = true;
        for (int id : {14, 15, 16, 21, 22})
            spec.modules.append(devsim::ModuleSpec{id, 1, 0, 0});
        return spec;
    }

    QString gcuPath() const { return m_gcu->path(); }
    QString controllerPath() const { return m_controller->path(); }

    QString log(int port) const
    {
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("port%1.log").arg(port)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Lines of the port's record holding `text`, after letting the loop run until at least
    // `count` are there or `patience` is over (the simulator notes a close a moment later).
    QStringList lines(int port, const QString &text, int count = 0, std::chrono::milliseconds patience = std::chrono::seconds(2)) const
    {
        QDeadlineTimer deadline(patience);
        for (;;) {
            const QStringList found = log(port).split(QLatin1Char('\n')).filter(text);
            if (found.size() >= count || deadline.hasExpired())
                return found;
            spinFor(std::chrono::milliseconds(10));
        }
    }
    QByteArray file(int port, const QString &name) const
    {
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("port%1-%2").arg(port).arg(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<devsim::SimulatedPort> m_gcu;
    std::unique_ptr<devsim::SimulatedPort> m_controller;
};

} // namespace hv::testing
