// halvorine_devsim: the modules of a product on pseudo-terminals, for tests and demos.
#include "devsim/product_rack.h"
#include "devsim/scenario_loader.h"
#include "devsim/simulated_port.h"

#include "registry/project_ids.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Element 0 is watched by the event loop, element 1 is written by the signal handler; both are -1
// until main() makes the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt may not be called but write() may. The byte's value does not
// matter: its arrival wakes the notifier in main(), which quits the loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// 921600 baud, 8N1: ten bit times per byte.
constexpr std::chrono::nanoseconds kLineByteTime{10'851};

} // namespace

// Builds the rack from the options, then installs the signal handling, then prints the ports and
// runs the loop. Returns 1 for a bad command line or a failed socketpair, 2 when the rack cannot
// be set up, and otherwise the event loop's code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_devsim"));

    CLI::App cli("Plays a Halvorine product's modules on pseudo-terminals.", "halvorine_devsim");
    // One option a line. A repeated value option keeps its last value; --product, --scenario,
    // --fault and --unplugged keep every one.
    const auto valueOption = [&cli](const char *name, std::string &value, const char *help, const char *valueName) {
        cli.add_option(name, value, help)->option_text(valueName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    std::string record, paceBaud, links, control, sysfs;
    std::vector<std::string> productKeys, scenarioFiles, faults, unplugged;
    bool pace = false;
    // A vector option would otherwise swallow the words that follow it. With extra arguments off,
    // each --product takes one key, and "--product vlt voran" is an error.
    cli.add_option("--product", productKeys, "Product preset: vrn_controller, voran or vlt; repeatable (several products).")->option_text("<key>")->allow_extra_args(false);
    cli.add_option("--scenario", scenarioFiles, "JSON scenario file; repeatable, one product each.")->option_text("<file>")->allow_extra_args(false);
    cli.add_option("--fault", faults, "Fault on a port, INDEX:key[=value] (keys as in a scenario's \"faults\").")->option_text("<spec>")->allow_extra_args(false);
    valueOption("--record", record, "Record traffic and images into this folder.", "<dir>");
    cli.add_flag("--pace", pace, "Carry bytes at the real line rate (921600 baud).");
    valueOption("--pace-baud", paceBaud, "Carry bytes at this rate instead (10 bits a byte), e.g. 115200.", "<baud>");
    valueOption("--links", links, "Keep links to each product's ports in DIR/{key}{n}/portN (give DIR to the tool).", "<dir>");
    cli.add_option("--unplugged", unplugged, "Product N (from 0) starts unplugged; repeatable.")->option_text("<n>")->allow_extra_args(false);
    valueOption("--sysfs", sysfs, "Record each product's terminals as interfaces of a USB device of its own under this sysfs root.", "<dir>");
    valueOption("--control", control, "Make a FIFO here that takes \"plug N\" and \"unplug N\" lines.", "<fifo>");
    try {
        // CallForHelp is itself a ParseError, so its handler has to come first, or --help would
        // end as a failure.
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

    std::unique_ptr<hv::devsim::ProductRack> rack;
    try {
        if (productKeys.empty() && scenarioFiles.empty())
            throw hv::devsim::ScenarioException(QStringLiteral("give at least one --product or --scenario"));
        // Presets first, then scenario files, each product numbered by its key.
        QList<hv::devsim::ProductRack::Product> products;
        // Counts from 0 for each key: vlt, voran, vlt become vlt0, voran0, vlt1. The names double
        // as link folder names, so they must differ.
        QMap<QString, int> perKey;
        for (const std::string &key : productKeys)
            products.append({text(key) + QString::number(perKey[text(key)]++), hv::devsim::ScenarioLoader::preset(text(key))});
        for (const std::string &file : scenarioFiles)
            products.append({QStringLiteral("scenario") + QString::number(perKey[QString()]++), hv::devsim::ScenarioLoader::fromFile(text(file))});
        // Fault indices run over the ports of all products in order.
        hv::devsim::Scenario all;
        // With products of 2 and 3 ports, fault index 3 is the second port of the second product.
        for (const auto &p : products)
            all.ports += p.scenario.ports;
        for (const std::string &spec : faults)
            hv::devsim::ScenarioLoader::applyFaultOption(all, text(spec));
        // Hands each product its stretch of the joined list back, now with the faults. This relies
        // on the list having kept its length and order.
        qsizetype at = 0;
        for (auto &p : products) {
            p.scenario.ports = all.ports.mid(at, p.scenario.ports.size());
            at += p.scenario.ports.size();
        }
        // A byte time of zero means no pacing: PtyChannel then passes bytes on at once.
        // --pace-baud below wins over --pace.
        auto byteTime = pace ? kLineByteTime : std::chrono::nanoseconds{0};
        if (isSet("--pace-baud")) {
            bool ok = false;
            const int baud = text(paceBaud).toInt(&ok);
            if (!ok || baud < 1200 || baud > 12'000'000)
                throw hv::devsim::ScenarioException(QStringLiteral("--pace-baud must be a rate from 1200 to 12000000"));
            // Ten bits a byte, in nanoseconds, rounded down: 115200 baud gives 86805. The range
            // check above rules out a division by zero and keeps the result at 833 or more.
            byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
        }
        rack = std::make_unique<hv::devsim::ProductRack>(products, text(record), byteTime, text(links));
        for (const std::string &n : unplugged) {
            bool ok = false;
            rack->unplug(text(n).toInt(&ok));
            if (!ok)
                throw hv::devsim::ScenarioException(QStringLiteral("--unplugged takes a product number"));
        }
        // Comes after --unplugged has been applied, because only products plugged in at this
        // moment get their entries written.
        if (isSet("--sysfs"))
            rack->recordUsbDevices(text(sysfs));
        if (isSet("--control"))
            rack->listenForControl(text(control));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "halvorine_devsim: %s\n", error.what());
        return 2;
    }

    // The pair must exist before the handlers are installed, since onSignal() writes to it.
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

    // Printed once the handlers are in place, so a script that waits for these lines can stop the
    // simulator with a signal straight away.
    for (const QString &line : rack->portLines())
        std::printf("%s\n", qPrintable(line));
    std::printf("HALVORINE_SERIAL_PORTS=%s\n", qPrintable(rack->serialPortsValue()));
    // Standard output is block buffered when it is a pipe; without the flush a waiting reader
    // would see nothing.
    std::fflush(stdout);

    const int code = app.exec();
    // The rack's destructor removes the links, the terminal entries and the FIFO, so it runs here
    // while the application object still exists.
    rack.reset();
    return code;
}
