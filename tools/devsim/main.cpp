// halvorine_devsim: the modules of a product on pseudo-terminals, for tests and demos.
#include "devsim/product_rack.h"
#include "devsim/scenario_loader.h"
#include "devsim/simulated_port.h"

#include "registry/project_ids.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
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
                                     QStringLiteral("Product preset: vrn_controller, voran or vlt; repeatable (several products)."), QStringLiteral("key"));
    const QCommandLineOption scenario(QStringLiteral("scenario"), QStringLiteral("JSON scenario file; repeatable, one product each."), QStringLiteral("file"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Fault on a port, INDEX:key[=value] (keys as in a scenario's \"faults\")."),
                                   QStringLiteral("spec"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Record traffic and images into this folder."),
                                    QStringLiteral("dir"));
    const QCommandLineOption pace(QStringLiteral("pace"), QStringLiteral("Carry bytes at the real line rate (921600 baud)."));
    const QCommandLineOption paceBaud(QStringLiteral("pace-baud"),
                                      QStringLiteral("Carry bytes at this rate instead (10 bits a byte), e.g. 115200."),
                                      QStringLiteral("baud"));
    const QCommandLineOption links(QStringLiteral("links"), QStringLiteral("Keep links to each product's ports in DIR/{key}{n}/portN (give DIR to the tool)."), QStringLiteral("dir"));
    const QCommandLineOption unplugged(QStringLiteral("unplugged"), QStringLiteral("Product N (from 0) starts unplugged; repeatable."), QStringLiteral("n"));
    const QCommandLineOption control(QStringLiteral("control"), QStringLiteral("Make a FIFO here that takes \"plug N\" and \"unplug N\" lines."), QStringLiteral("fifo"));
    parser.addOptions({product, scenario, fault, record, pace, paceBaud});
    parser.addOption(links);
    parser.addOption(unplugged);
    parser.addOption(control);
    parser.process(app);

    std::unique_ptr<hv::devsim::ProductRack> rack;
    try {
        if (!parser.isSet(product) && !parser.isSet(scenario))
            throw hv::devsim::ScenarioException(QStringLiteral("give at least one --product or --scenario"));
        // Presets first, then scenario files, each product numbered by its key.
        QList<hv::devsim::ProductRack::Product> products;
        QMap<QString, int> perKey;
        for (const QString &key : parser.values(product))
            products.append({key + QString::number(perKey[key]++), hv::devsim::ScenarioLoader::preset(key)});
        for (const QString &file : parser.values(scenario))
            products.append({QStringLiteral("scenario") + QString::number(perKey[QString()]++), hv::devsim::ScenarioLoader::fromFile(file)});
        // Fault indices run over the ports of all products in order.
        hv::devsim::Scenario all;
        for (const auto &p : products)
            all.ports += p.scenario.ports;
        for (const QString &spec : parser.values(fault))
            hv::devsim::ScenarioLoader::applyFaultOption(all, spec);
        qsizetype at = 0;
        for (auto &p : products) {
            p.scenario.ports = all.ports.mid(at, p.scenario.ports.size());
            at += p.scenario.ports.size();
        }
        auto byteTime = parser.isSet(pace) ? kLineByteTime : std::chrono::nanoseconds{0};
        if (parser.isSet(paceBaud)) {
            bool ok = false;
            const int baud = parser.value(paceBaud).toInt(&ok);
            if (!ok || baud < 1200 || baud > 12'000'000)
                throw hv::devsim::ScenarioException(QStringLiteral("--pace-baud must be a rate from 1200 to 12000000"));
            byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
        }
        rack = std::make_unique<hv::devsim::ProductRack>(products, parser.value(record), byteTime, parser.value(links));
        for (const QString &n : parser.values(unplugged)) {
            bool ok = false;
            rack->unplug(n.toInt(&ok));
            if (!ok)
                throw hv::devsim::ScenarioException(QStringLiteral("--unplugged takes a product number"));
        }
        if (parser.isSet(control))
            rack->listenForControl(parser.value(control));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "halvorine_devsim: %s\n", error.what());
        return 2;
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

    for (const QString &line : rack->portLines())
        std::printf("%s\n", qPrintable(line));
    std::printf("HALVORINE_SERIAL_PORTS=%s\n", qPrintable(rack->serialPortsValue()));
    std::fflush(stdout);

    const int code = app.exec();
    rack.reset();
    return code;
}
