// halvorine_devsim: the modules of a product on pseudo-terminals, for tests and demos.
#include "devsim/scenario_loader.h"
#include "devsim/simulated_port.h"

#include "registry/project_ids.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// 921600 baud, 8N1: ten bit times per byte.
constexpr std::chrono::nanoseconds kLineByteTime{10'851};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays a Halvorine product's modules on pseudo-terminals."));
    parser.addHelpOption();
    const QCommandLineOption product(QStringLiteral("product"),
                                     QStringLiteral("Product preset: vrn_controller, voran or vlt."), QStringLiteral("key"));
    const QCommandLineOption scenario(QStringLiteral("scenario"), QStringLiteral("JSON scenario file."), QStringLiteral("file"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Fault on a port, INDEX:key[=value] (keys as in a scenario's \"faults\")."),
                                   QStringLiteral("spec"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Record traffic and images into this folder."),
                                    QStringLiteral("dir"));
    const QCommandLineOption pace(QStringLiteral("pace"), QStringLiteral("Carry bytes at the real line rate (921600 baud)."));
    const QCommandLineOption paceBaud(QStringLiteral("pace-baud"),
                                      QStringLiteral("Carry bytes at this rate instead (10 bits a byte), e.g. 115200."),
                                      QStringLiteral("baud"));
    parser.addOptions({product, scenario, fault, record, pace, paceBaud});
    parser.process(app);

    hv::devsim::Scenario setup;
    QList<hv::devsim::SimulatedPort *> ports;
    try {
        if (parser.isSet(product) == parser.isSet(scenario))
            throw hv::devsim::ScenarioException(QStringLiteral("give exactly one of --product and --scenario"));
        setup = parser.isSet(product) ? hv::devsim::ScenarioLoader::preset(parser.value(product))
                                      : hv::devsim::ScenarioLoader::fromFile(parser.value(scenario));
        for (const QString &spec : parser.values(fault))
            hv::devsim::ScenarioLoader::applyFaultOption(setup, spec);
        auto byteTime = parser.isSet(pace) ? kLineByteTime : std::chrono::nanoseconds{0};
        if (parser.isSet(paceBaud)) {
            bool ok = false;
            const int baud = parser.value(paceBaud).toInt(&ok);
            if (!ok || baud < 1200 || baud > 12'000'000)
                throw hv::devsim::ScenarioException(QStringLiteral("--pace-baud must be a rate from 1200 to 12000000"));
            byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
        }
        for (qsizetype i = 0; i < setup.ports.size(); ++i)
            ports.append(new hv::devsim::SimulatedPort(setup.ports[i], static_cast<int>(i), parser.value(record), byteTime, &app));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "halvorine_devsim: %s\n", error.what());
        return 2;
    }
    // The gimbal control unit resets the Basecam controller into its bootloader on vltMcuBoot.
    for (auto *from : ports)
        for (auto *to : ports)
            if (to->spec().basecam)
                QObject::connect(from, &hv::devsim::SimulatedPort::mcuBootRequested, to,
                                 [to] { to->enterBootloader(QStringLiteral("vltMcuBoot system action")); });

    // Modules listed behind several ports are one module: a flash through one port shows in all.
    for (auto *from : ports)
        for (auto *to : ports)
            if (from != to) {
                QObject::connect(from, &hv::devsim::SimulatedPort::moduleFlashed, to, &hv::devsim::SimulatedPort::adoptFlashedModule);
                QObject::connect(from, &hv::devsim::SimulatedPort::canDeviceFlashed, to,
                                 &hv::devsim::SimulatedPort::adoptCanDeviceVersion);
            }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::perror("halvorine_devsim: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    QStringList paths;
    for (const auto *port : ports) {
        const int id = port->spec().projectId;
        std::printf("port %d %s %s (%d)%s\n", static_cast<int>(paths.size()), qPrintable(port->path()),
                    qPrintable(hv::registry::projectIdName(hv::registry::projectIdFromNumber(id))), id,
                    port->spec().basecam ? (port->spec().inBootloader ? " basecam bootloader" : " basecam") : "");
        paths.append(port->path());
    }
    std::printf("HALVORINE_SERIAL_PORTS=%s\n", qPrintable(paths.join(',')));
    std::fflush(stdout);

    const int code = app.exec();
    qDeleteAll(ports);
    return code;
}
