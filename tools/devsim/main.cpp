// halvorine_devsim: the modules of a product on pseudo-terminals, for tests and demos.
#include "devsim/scenario_loader.h"
#include "devsim/simulated_port.h"

#include "registry/project_ids.h"

#include <CLI/CLI.hpp>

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

    CLI::App cli("Plays a Halvorine product's modules on pseudo-terminals.", "halvorine_devsim");
    // One option a line. A repeated option keeps its last value; --fault keeps every one.
    const auto valueOption = [&cli](const char *name, std::string &value, const char *help, const char *valueName) {
        cli.add_option(name, value, help)->option_text(valueName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    std::string product, scenario, record, paceBaud;
    std::vector<std::string> faults;
    bool pace = false;
    valueOption("--product", product, "Product preset: vrn_controller, voran or vlt.", "<key>");
    valueOption("--scenario", scenario, "JSON scenario file.", "<file>");
    cli.add_option("--fault", faults, "Fault on a port, INDEX:key[=value] (keys as in a scenario's \"faults\").")->option_text("<spec>")->allow_extra_args(false);
    valueOption("--record", record, "Record traffic and images into this folder.", "<dir>");
    cli.add_flag("--pace", pace, "Carry bytes at the real line rate (921600 baud).");
    valueOption("--pace-baud", paceBaud, "Carry bytes at this rate instead (10 bits a byte), e.g. 115200.", "<baud>");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(cli.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError &error) {
        std::fprintf(stderr, "halvorine_devsim: %s\n", error.what());
        return 1;
    }
    const auto isSet = [&cli](const char *name) { return cli.count(name) > 0; };
    const auto text = [](const std::string &value) { return QString::fromStdString(value); };

    hv::devsim::Scenario setup;
    QList<hv::devsim::SimulatedPort *> ports;
    try {
        if (isSet("--product") == isSet("--scenario"))
            throw hv::devsim::ScenarioException(QStringLiteral("give exactly one of --product and --scenario"));
        setup = isSet("--product") ? hv::devsim::ScenarioLoader::preset(text(product))
                                   : hv::devsim::ScenarioLoader::fromFile(text(scenario));
        for (const std::string &spec : faults)
            hv::devsim::ScenarioLoader::applyFaultOption(setup, text(spec));
        auto byteTime = pace ? kLineByteTime : std::chrono::nanoseconds{0};
        if (isSet("--pace-baud")) {
            bool ok = false;
            const int baud = text(paceBaud).toInt(&ok);
            if (!ok || baud < 1200 || baud > 12'000'000)
                throw hv::devsim::ScenarioException(QStringLiteral("--pace-baud must be a rate from 1200 to 12000000"));
            byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
        }
        for (qsizetype i = 0; i < setup.ports.size(); ++i)
            ports.append(new hv::devsim::SimulatedPort(setup.ports[i], static_cast<int>(i), text(record), byteTime, &app));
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
