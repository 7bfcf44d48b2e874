// The real halvorine_update_tool's update command against halvorine_devsim's products and a
// file:// release mirror made by scripts/make_release_mirror with halvorine_mkfw: whole-product
// updates of all three products, retries, the older radio and legacy wheels, abort by Ctrl-C,
// download and verification failures, and the refusals.
#include "support/demo_mirror.h"
#include "support/devsim_process.h"
#include "support/https_test_server.h"
#include "support/tool_runner.h"
#include "halvorine/build_settings.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using namespace std::chrono_literals;

class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DemoMirror::instance().error.isEmpty()) << DemoMirror::instance().error.toStdString(); }

    CommandResult update(const DevSim &sim, QStringList args, const QString &mirror = DemoMirror::instance().url())
    {
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), mirror);
        return runner.run(QStringList{QStringLiteral("update")} + args, sim.ports(), 180s);
    }
    static void expectClean(const CommandResult &r)
    {
        EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(' ').toStdString();
        EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(' ').toStdString();
    }
};

TEST_F(UpdateCommand, UpdatesEveryProductUntilEveryModuleIsUpToDate)
{
    struct Case {
        const char *product;
        int flashed;
        const char *activations; // a line every flash of this product leaves in the record
    };
    const Case cases[] = {{"vlt", 7, "activated target=7"}, {"voran", 5, "activated target=7"},
                          {"vrn_controller", 8, "activated target=100"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product);
        DevSim sim({QStringLiteral("--product"), QString::fromLatin1(c.product)});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const CommandResult r = update(sim, {QStringLiteral("--yes")});
        expectClean(r);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("%1 succeeded, 0 failed, 0 aborted.").arg(c.flashed))) << r.out.toStdString();
        const QString after = r.out.mid(r.out.indexOf(QStringLiteral("Modules after the update:")));
        EXPECT_FALSE(after.contains(QStringLiteral("Ready to update")) || after.contains(QStringLiteral("Disconnected")))
            << after.toStdString();
        EXPECT_FALSE(sim.waitForLines(0, QString::fromLatin1(c.activations)).isEmpty() &&
                     sim.waitForLines(1, QString::fromLatin1(c.activations)).isEmpty())
            << sim.log(0).toStdString();
    }
}

// A script's view of a whole update: every line one JSON object, the events in their order (a
// module's flash events between its "Updating" and "Done"), the release's versions read back,
// and a summary of every planned module succeeded and verified. The logs asked for with -v go
// to standard error, never between the objects.
TEST_F(UpdateCommand, AWholeUpdateInJsonIsOneObjectPerLineInOrderEndingInAVerifiedSummary)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update(sim, {QStringLiteral("--yes"), QStringLiteral("--json"), QStringLiteral("-v"),
                                         QStringLiteral("fine")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("[INFO] ProductUpdator: Starting update for device"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("[FINE] "))) << r.err.toStdString();

    QList<QJsonObject> objects;
    for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(doc.isObject() && doc.object().contains(QStringLiteral("event")))
            << "not one JSON event object: " << line.toStdString();
        objects << doc.object();
    }
    ASSERT_FALSE(objects.isEmpty());
    const auto str = [](const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); };

    // The stream with repeats run together: an event, its stage and module, or every module's stage.
    QStringList stream;
    QStringList planned;
    QMap<QString, int> lastPercent;
    // Every object says when it was written (ISO 8601, UTC, milliseconds), in the order written.
    static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    QString lastTime;
    // A download's progress: its bytes, the file's size, each file's last object all of it.
    QMap<QString, QJsonObject> lastDownload;
    for (const QJsonObject &o : objects) {
        const QString event = str(o, "event");
        const QString time = str(o, "timestamp");
        EXPECT_TRUE(iso.match(time).hasMatch()) << event.toStdString() << " at " << time.toStdString();
        EXPECT_GE(time, lastTime) << event.toStdString();
        lastTime = time;
        if (event == QLatin1String("downloadProgress")) {
            EXPECT_LE(o.value(QStringLiteral("bytes")).toInteger(), o.value(QStringLiteral("total")).toInteger(-1));
            lastDownload[str(o, "file")] = o;
            continue;
        }
        QString key = event;
        if (event == QLatin1String("wait"))
            key += '/' + str(o, "kind");
        if (event == QLatin1String("download"))
            key += '/' + str(o, "stage");
        if (event == QLatin1String("flash")) {
            key += '/' + str(o, "stage") + '/' + str(o, "id");
            EXPECT_EQ(o.value(QStringLiteral("attempt")).toInt(), 1) << key.toStdString();
            const int percent = o.value(QStringLiteral("percent")).toInt(-1);
            EXPECT_GE(percent, lastPercent.value(str(o, "id"), 0)) << key.toStdString() << " went back";
            EXPECT_LE(percent, 100);
            lastPercent[str(o, "id")] = percent;
        }
        if (event == QLatin1String("progress")) {
            QStringList stages;
            for (const QJsonValue &d : o.value(QStringLiteral("devices")).toArray())
                stages << d.toObject().value(QStringLiteral("stage")).toString();
            key += ' ' + stages.join(',');
        }
        if (event == QLatin1String("plan"))
            for (const QJsonValue &v : o.value(QStringLiteral("planned")).toArray())
                planned << v.toObject().value(QStringLiteral("id")).toString();
        if (stream.isEmpty() || stream.last() != key)
            stream << key;
    }
    ASSERT_EQ(planned.size(), 7);
    QStringList expected{"scan", "connect", "release", "modules", "plan",
                         "download/starting", "download/downloading", "download/complete"};
    const auto stages = [&](int done, bool updating) {
        QStringList s;
        for (int i = 0; i < planned.size(); ++i)
            s << (i < done ? "Done" : i == done && updating ? "Updating" : "Queued");
        return QStringLiteral("progress ") + s.join(',');
    };
    expected << stages(0, false);
    for (int i = 0; i < planned.size(); ++i) {
        expected << stages(i, true);
        for (const char *stage : {"Starting", "Writing", "Activating"})
            expected << QStringLiteral("flash/%1/%2").arg(QLatin1String(stage), planned[i]);
        expected << stages(i + 1, false);
        // The pause before the next module, named as it starts.
        if (i + 1 < planned.size())
            expected << "wait/betweenModules";
    }
    // The restart's waits: switched off, switched on, the modules reporting afresh.
    expected << "refresh" << "wait/switchedOff" << "wait/switchingOn" << "wait/moduleRestarting" << "modules" << "summary";
    EXPECT_EQ(stream, expected);
    ASSERT_FALSE(lastDownload.isEmpty());
    for (const QJsonObject &o : std::as_const(lastDownload)) {
        EXPECT_GT(o.value(QStringLiteral("total")).toInteger(), 0) << str(o, "file").toStdString();
        EXPECT_EQ(o.value(QStringLiteral("bytes")).toInteger(), o.value(QStringLiteral("total")).toInteger())
            << str(o, "file").toStdString();
    }
    for (const QString &id : planned)
        EXPECT_EQ(lastPercent.value(id), 100) << id.toStdString();

    // Read back after the restart: every planned module reports the release's version.
    const QJsonObject after = objects[objects.size() - 2];
    ASSERT_EQ(str(after, "event"), QStringLiteral("modules"));
    for (const QJsonValue &v : after.value(QStringLiteral("modules")).toArray()) {
        const QJsonObject m = v.toObject();
        if (planned.contains(str(m, "id"))) {
            EXPECT_EQ(str(m, "current"), str(m, "available")) << str(m, "id").toStdString();
        }
    }
    const QJsonObject summary = objects.last();
    EXPECT_EQ(summary.value(QStringLiteral("succeeded")).toInt(), planned.size());
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(-1), 0);
    EXPECT_EQ(summary.value(QStringLiteral("aborted")).toInt(-1), 0);
    EXPECT_EQ(summary.value(QStringLiteral("exitCode")).toInt(-1), 0);
    // Every module of this gimbal is flashed through the control unit's port.
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target="), 7).size(), 7) << sim.log(0).toStdString();
}

TEST_F(UpdateCommand, TheOlderGimbalRadioIsFlashedAsTheControllerRadioAndTheLiveLineShowsEachModule)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update(sim, {QStringLiteral("--yes"), QStringLiteral("--advanced"), QStringLiteral("-t"),
                                         QStringLiteral("GIMBAL_WIRELESS_ID"), QStringLiteral("-t"), QStringLiteral("4")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=7")).size(), 1) << sim.log(0).toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("[1/2] Wireless Radio - Gimbal  Writing"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("[2/2] Gimbal Power Module  Done"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 succeeded, 0 failed, 0 aborted.")));
}

// Piped (a script, a CI log), a whole update prints a line per stage and per 10 % of each module,
// each telling the whole run's percentage and time left, a line naming each prescribed wait as it
// starts (the pauses between modules, the restart's waits), the downloads with their bytes, and
// never a carriage return.
TEST_F(UpdateCommand, PipedEachModuleByTenthsWithTheRunsEstimateAndALineForEachWait)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update(sim, {QStringLiteral("--yes")});
    expectClean(r);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.out.contains('\r')) << r.out.toStdString();

    static const QRegularExpression download(QStringLiteral(R"(^Downloading fw_\S+ \d+ kB of \d+ kB)"));
    static const QRegularExpression moduleLine(
        QStringLiteral(R"(^\[(\d)/7\] .+  (\w+)(?: (\d+)%)?  \(overall (\d+)%(?:, about (?:\d+ min )?\d+ s left)?\)$)"));
    int downloads = 0;
    int lastOverall = 0;
    QMap<QString, int> lastTenth; // module and stage: the tenth of its last line
    QMap<QString, int> writingLines;
    QStringList waits;
    for (const QString &line : r.out.split('\n')) {
        if (download.match(line).hasMatch())
            ++downloads;
        if (line.startsWith(QStringLiteral("  pause")) || line.startsWith(QStringLiteral("  switched"))
            || line.startsWith(QStringLiteral("  module restarting")))
            waits << line.section(QStringLiteral("  ("), 0, 0).trimmed();
        const QRegularExpressionMatch m = moduleLine.match(line);
        if (!m.hasMatch())
            continue;
        const int overall = m.captured(4).toInt();
        EXPECT_GE(overall, lastOverall) << line.toStdString();
        lastOverall = overall;
        if (m.captured(2) != QLatin1String("Writing"))
            continue;
        const QString key = m.captured(1);
        writingLines[key] += 1;
        const int tenth = m.captured(3).toInt() / 10;
        EXPECT_GT(tenth, lastTenth.value(key, -1)) << "not a new tenth: " << line.toStdString();
        lastTenth[key] = tenth;
    }
    EXPECT_GE(downloads, 1) << r.out.toStdString();
    ASSERT_EQ(writingLines.size(), 7) << r.out.toStdString();
    for (auto it = writingLines.cbegin(); it != writingLines.cend(); ++it) {
        EXPECT_LE(it.value(), 11) << "module " << it.key().toStdString();
        EXPECT_EQ(lastTenth.value(it.key()), 10) << "module " << it.key().toStdString();
    }
    EXPECT_GT(lastOverall, 0);
    EXPECT_LT(lastOverall, 100); // the restart was still ahead
    QStringList expectedWaits;
    for (int i = 0; i < 6; ++i)
        expectedWaits << QStringLiteral("pause before the next module, 3 s left");
    expectedWaits << QStringLiteral("switched off, 1 s left") << QStringLiteral("switched on, starting up, 10 s left")
                  << QStringLiteral("module restarting, 3 s left");
    EXPECT_EQ(waits, expectedWaits) << r.out.toStdString();
}

// At a terminal each wait counts down in place on the live line, at its real length: the pause
// before the next module from 3 s, the restart's 10 s while the gimbal switches on. Once a wait
// has ended its countdown is taken away, so what follows starts at the left edge.
TEST_F(UpdateCommand, AtATerminalEachWaitCountsDownInPlace)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    ToolRunner runner;
    runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
    // This test is about the waits' lengths: they run in full.
    runner.setEnvironment(QStringLiteral("HALVORINE_TEST_PAUSE_SCALE"), QStringLiteral("1"));
    const CommandResult r = runner.runOnTerminal({QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--advanced"),
                                                  QStringLiteral("-t"), QStringLiteral("GIMBAL_WIRELESS_ID"), QStringLiteral("-t"),
                                                  QStringLiteral("4")},
                                                 sim.ports(), 120s);
    expectClean(r);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    for (const char *count : {"3 s left", "2 s left", "1 s left"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("\r  pause before the next module, %1  (overall").arg(QLatin1String(count))))
            << count << "\n" << r.out.toStdString();
    for (const char *count : {"10 s left", "9 s left", "5 s left", "1 s left"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("\r  switched on, starting up, %1").arg(QLatin1String(count))))
            << count << "\n" << r.out.toStdString();
    // The module lines tell the run's estimate on the live line too.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[2/2] Gimbal Power Module  Writing"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  (overall "))) << r.out.toStdString();
    // The countdown was blanked: the table after the restart starts on a clean line.
    const qsizetype table = r.out.indexOf(QStringLiteral("Modules after the update:"));
    ASSERT_GT(table, 0) << r.out.toStdString();
    const QString before = r.out.left(table);
    EXPECT_TRUE(before.endsWith('\r') || before.endsWith('\n')) << before.right(200).toStdString();
    const QString blank = before.section('\n', -1);
    EXPECT_TRUE(blank.trimmed().isEmpty() || blank.section('\r', -1).isEmpty()) << blank.toStdString();
}

TEST_F(UpdateCommand, AdvancedModeFlashesAnUpToDateModule)
{
    // The control unit already runs the mirror's 1.6.0.
    ScenarioFile scenario(R"({"ports": [{"projectId": 25, "modules": [
        {"id": 25, "version": "1.6.0"}, {"id": 4, "version": "1.2.0"}, {"id": 8, "version": "1.1.1"},
        {"id": 3, "version": "2.0.2"}, {"id": 10, "version": "2.0.1"}, {"id": 11, "version": "2.73.0"},
        {"id": 21, "version": "1.0.2"}, {"id": 22, "version": "1.0.0"}, {"id": 14, "version": "1.3.0", "enumOrAxisId": 1},
        {"id": 15, "version": "1.3.0", "enumOrAxisId": 2}, {"id": 16, "version": "1.3.0", "enumOrAxisId": 3}]},
      {"projectId": 11, "basecam": true}]})");
    DevSim sim({QStringLiteral("--scenario"), scenario.path()});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult plain = update(sim, {QStringLiteral("--yes")});
    expectClean(plain);
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains(QStringLiteral("All devices are up to date"))) << plain.out.toStdString();
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty());

    const CommandResult r = update(sim, {QStringLiteral("--yes"), QStringLiteral("--advanced"), QStringLiteral("--target=25")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=25")).size(), 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 succeeded, 0 failed, 0 aborted.")));
}

TEST_F(UpdateCommand, RetriesWithSmallerBurstsAndSucceedsOnTheFourthAttempt)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt"), QStringLiteral("--fault"), QStringLiteral("0:failFlashes=3")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update(sim, {QStringLiteral("-v"), QStringLiteral("info"), QStringLiteral("--yes"),
                                         QStringLiteral("--advanced"), QStringLiteral("-t"), QStringLiteral("VLT_GCU_ID")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QString all = r.out + r.err;
    for (const char *line : {"Reducing burst size for VLT_GCU_ID to 10 on attempt 2/4 (default 20)",
                             "Reducing burst size for VLT_GCU_ID to 5 on attempt 3/4 (default 20)",
                             "Reducing burst size for VLT_GCU_ID to 1 on attempt 4/4 (default 20)"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(line))) << line;
    // The flasher states its burst on every attempt: 20, 10, 5, 1 in that order.
    QList<int> bursts;
    for (const QString &line : all.split('\n'))
        if (line.contains(QStringLiteral("Starting flash process. TargetID: HalvorineProjectIds.VLT_GCU_ID")))
            bursts << line.section(QStringLiteral("BurstSize: "), 1).section(',', 0, 0).toInt();
    EXPECT_EQ(bursts, (QList<int>{20, 10, 5, 1}));
    EXPECT_TRUE(r.out.contains(QStringLiteral("attempt 4"))) << r.out.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("made to fail"), 3).size(), 3);
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=25")).size(), 1);
}

// A control unit that fails its first three flashes mid-burst and keeps answering the segments
// it had received after each failure (and after the abort), as a module behind a USB-serial
// adapter does: the late answers must reach neither the next attempt nor the next module on the
// same port. Before ports were drained at open and let go quiet after an abort, the fourth
// attempt or the spine display after it read those answers as its own ("Expected
// DlStatus.sectorCplt, got rxOk"). Run several times: the late answers race the next attempt.
const QStringList kLingeringFailures{QStringLiteral("--product"), QStringLiteral("vlt"), QStringLiteral("--fault"),
                                     QStringLiteral("0:failFlashes=3"), QStringLiteral("--fault"),
                                     QStringLiteral("0:failAtSegment=5"), QStringLiteral("--fault"),
                                     QStringLiteral("0:keepsAnswering=20")};

TEST_F(UpdateCommand, LateAnswersOfFailedAttemptsReachNeitherTheNextAttemptNorTheNextModule)
{
    constexpr int kRuns = 3;
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE(run);
        DevSim sim(kLingeringFailures);
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const CommandResult r = update(sim, {QStringLiteral("--yes"), QStringLiteral("--advanced"), QStringLiteral("-t"),
                                             QStringLiteral("25"), QStringLiteral("-t"), QStringLiteral("3")});
        expectClean(r);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("2 succeeded, 0 failed, 0 aborted."))) << r.out.toStdString();
        EXPECT_EQ(sim.waitForLines(0, QStringLiteral("made to fail"), 3).size(), 3) << sim.log(0).toStdString();
        EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=25")).size(), 1) << sim.log(0).toStdString();
        EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=3")).size(), 1) << sim.log(0).toStdString();
    }
}

// A flash killed with SIGKILL in the middle of a burst leaves the module's answers in the line;
// the next flash of the same port, started as soon as the module has sent them, must not read
// them as its own. (`flash -p` opens the port straight away: no scan reads the line first.)
TEST_F(UpdateCommand, AFlashRightAfterAKilledFlashSucceeds)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt"), QStringLiteral("--fault"), QStringLiteral("0:keepsAnswering=20")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const QStringList flash{QStringLiteral("flash"), DemoMirror::instance().root() + QStringLiteral("/firmware/vlt/demo/fw_25_1.6.0.bin"),
                            QStringLiteral("-p"), sim.ports()[0]};
    ToolRunner runner;
    bool killed = false;
    // Killed once a burst of segments has reached the module, before it has answered them all.
    runner.run(flash, sim.ports(), 180s, [&](qint64 pid) {
        if (sim.waitForLines(0, QStringLiteral("segment 15 "), 1, 60s).isEmpty())
            return;
        ::kill(pid_t(pid), SIGKILL);
        killed = true;
    });
    ASSERT_TRUE(killed) << sim.log(0).toStdString();
    // The answers to the segments in flight went into the line after the tool was gone.
    ASSERT_FALSE(sim.waitForLines(0, QStringLiteral("late answers all sent"), 1, 5s).isEmpty()) << sim.log(0).toStdString();
    EXPECT_FALSE(sim.logLines(0, QStringLiteral("kept in the line")).isEmpty());

    const CommandResult r = runner.run(flash, sim.ports(), 180s);
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Update completed successfully."))) << r.out.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=25")).size(), 1) << sim.log(0).toStdString();
}

// A VORAN controller with legacy wheels: only the shared WHEELS_ID answers for all three.
const char *const kLegacyWheels = R"({"ports": [
  {"projectId": 1, "modules": [{"id": 1, "version": "3.3.0"}, {"id": 9, "version": "3.2.1"}]},
  {"projectId": 6, "modules": [{"id": 6, "version": "2.2.0"}, {"id": 7, "version": "1.1.1"},
    {"id": 1, "version": "3.3.0"}, {"id": 9, "version": "3.2.1"}, {"id": 5, "version": "1.2.3"},
    {"id": 28, "version": "0.9.1"}]}]})";
const QString kPressEnter = QStringLiteral("Press Enter to continue");

TEST_F(UpdateCommand, LegacyWheelsPromptOncePerWheelAndFlashAsTheSharedWheelId)
{
    ScenarioFile scenario(kLegacyWheels);
    DevSim sim({QStringLiteral("--scenario"), scenario.path()});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    ToolRunner runner;
    runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
    // Enter for each prompt as it comes.
    int prompts = 0;
    const CommandResult r = runner.run({QStringLiteral("update"), QStringLiteral("--yes")}, sim.ports(), 180s, {},
                                       [&](const QString &out, ToolInput &input) {
                                           if (out.count(kPressEnter) > prompts) {
                                               ++prompts;
                                               input.write("\n");
                                           }
                                       });
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(prompts, 3);
    for (QChar wheel : {u'A', u'B', u'C'})
        EXPECT_EQ(r.out.count(QStringLiteral("Ensure only the wheel you want to update as \"Wheels Module %1\" is connected")
                                  .arg(wheel)),
                  1);
    EXPECT_EQ(sim.waitForLines(1, QStringLiteral("activated target=5"), 3).size(), 3) << sim.log(1).toStdString();
}

// The end of input at a legacy-wheel prompt aborts the run: the wheel is not flashed, the modules
// still queued are aborted, the summary counts them and the exit code says the update failed.
TEST_F(UpdateCommand, EndOfInputAtALegacyWheelPromptAbortsTheRun)
{
    struct Case {
        const char *name;
        int answered;    // prompts answered with Enter before the input ends
        bool closedPipe; // the input ends at that prompt (else there was none from the start)
        int wheelsFlashed;
        const char *summary;
    };
    const Case cases[] = {
        {"input closed at the first prompt", 0, true, 0, "0 succeeded, 0 failed, 3 aborted."},
        {"input closed at the second prompt", 1, true, 1, "1 succeeded, 0 failed, 2 aborted."},
        {"no input at all", 0, false, 0, "0 succeeded, 0 failed, 3 aborted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioFile scenario(kLegacyWheels);
        DevSim sim({QStringLiteral("--scenario"), scenario.path()});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        int prompts = 0;
        Conversation conversation;
        if (c.closedPipe)
            conversation = [&](const QString &out, ToolInput &input) {
                if (out.count(kPressEnter) <= prompts)
                    return;
                ++prompts;
                if (prompts <= c.answered)
                    input.write("\n");
                else
                    input.close();
            };
        const CommandResult r = runner.run({QStringLiteral("update"), QStringLiteral("--yes")}, sim.ports(), 180s, {},
                                           conversation);
        expectClean(r);
        EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out.count(kPressEnter), c.answered + 1) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(c.summary))) << r.out.toStdString();
        EXPECT_EQ(sim.waitForLines(1, QStringLiteral("activated target=5"), c.wheelsFlashed).size(), c.wheelsFlashed)
            << sim.log(1).toStdString();
        // Nothing more reaches the wheels after the input ended.
        const QStringList firstSegments = sim.logLines(1, QStringLiteral("sector=0 offset=0 "));
        EXPECT_EQ(firstSegments.filter(QStringLiteral(" target=5 ")).size(), c.wheelsFlashed) << sim.log(1).toStdString();
    }
}

TEST_F(UpdateCommand, CtrlCDuringTheSecondOfThreeModulesAbortsItAndTheThird)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    ToolRunner runner;
    runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
    bool sent = false;
    const CommandResult r = runner.run({QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--advanced"),
                                        QStringLiteral("-t"), QStringLiteral("25"), QStringLiteral("-t"), QStringLiteral("4"),
                                        QStringLiteral("-t"), QStringLiteral("3")},
                                       sim.ports(), 180s, {}, [&](const QString &out, ToolInput &input) {
                                           if (!sent && out.contains(QStringLiteral("[2/3] Gimbal Power Module  Writing"))) {
                                               ::kill(pid_t(input.pid()), SIGINT);
                                               sent = true;
                                           }
                                       });
    ASSERT_TRUE(sent) << r.out.toStdString();
    expectClean(r);
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 succeeded, 0 failed, 2 aborted."))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("[3/3] Spine Display  Aborted"))) << r.out.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=")).size(), 1) << sim.log(0).toStdString();
    EXPECT_FALSE(sim.waitForLines(0, QStringLiteral("abort target=4")).isEmpty()) << sim.log(0).toStdString();
}

TEST_F(UpdateCommand, FailuresGiveTheirLineAndExitCodeAndNeverASuccessSummary)
{
    DemoMirrorCopy tampered;
    {
        QFile file(tampered.path(QStringLiteral("firmware/vlt/demo/fw_4_1.2.0.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("x");
    }
    DemoMirrorCopy incomplete;
    ASSERT_TRUE(QFile::remove(incomplete.path(QStringLiteral("firmware/vlt/demo/fw_4_1.2.0.bin"))));
    struct Case {
        const char *name;
        QStringList simArgs;
        QStringList args;
        QString mirror;
        int exitCode;
        QString line;
        bool flashes;   // whether any segment may reach a module
        QString absent; // what standard output must not hold
    };
    const QStringList vlt{QStringLiteral("--product"), QStringLiteral("vlt")};
    const QStringList all{QStringLiteral("--yes")};
    const QStringList gcu{QStringLiteral("--yes"), QStringLiteral("--advanced"), QStringLiteral("-t"), QStringLiteral("VLT_GCU_ID")};
    const QString noSummary = QStringLiteral(" succeeded, ");
    const Case cases[] = {
        {"digest failure", vlt, all, tampered.url(), 4,
         QStringLiteral("Error: could not download the firmware for Gimbal Power Module: downloaded file hash mismatch "
                        "for fw_4_1.2.0.bin"),
         false, noSummary},
        {"file missing on the server", vlt, all, incomplete.url(), 4,
         QStringLiteral("Error: could not download the firmware for Gimbal Power Module: the server answered 404 (not found).\n"),
         false, noSummary},
        {"version kept", vlt + QStringList{QStringLiteral("--fault"), QStringLiteral("0:keepVersion=1")}, gcu,
         DemoMirror::instance().url(), 5,
         QStringLiteral("Gimbal Control Unit: reports 1.5.1.0 after the update, expected 1.6.0"), true, QString()},
        // The product does not come back from the restart: nothing it reported before the update
        // is shown as read back, and the update is not verified.
        {"no answer after the restart", vlt + QStringList{QStringLiteral("--fault"), QStringLiteral("0:staysOff=1")}, gcu,
         DemoMirror::instance().url(), 5, QStringLiteral("Gimbal Control Unit: flashed, not read back"), true,
         QStringLiteral("Modules after the update")},
        {"no confirmation on a pipe", vlt, {}, DemoMirror::instance().url(), 2, QStringLiteral("--yes"), false, noSummary},
        {"unknown target", vlt, {QStringLiteral("--advanced"), QStringLiteral("-t"), QStringLiteral("NOPE_ID")},
         DemoMirror::instance().url(), 2, QStringLiteral("unknown target"), false, noSummary},
        {"unknown release", vlt, {QStringLiteral("--yes"), QStringLiteral("--release"), QStringLiteral("nope")},
         DemoMirror::instance().url(), 4, QStringLiteral("no release \"nope\""), false, noSummary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevSim sim(c.simArgs);
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const CommandResult r = update(sim, c.args, c.mirror);
        expectClean(r);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.line)) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("1 succeeded")));
        if (!c.absent.isEmpty()) {
            EXPECT_FALSE(r.out.contains(c.absent)) << r.out.toStdString();
        }
        if (!c.flashes) {
            EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty()) << sim.log(0).toStdString();
        }
    }

    // Not read back, as a script sees it: an error object and a summary that counts the module
    // as flashed but unverified.
    DevSim sim(vlt + QStringList{QStringLiteral("--fault"), QStringLiteral("0:staysOff=1")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult r = update(sim, gcu + QStringList{QStringLiteral("--json")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary")) << r.out.toStdString();
    EXPECT_EQ(summary.value(QStringLiteral("notReadBack")).toInt(), 1) << r.out.toStdString();
    EXPECT_EQ(summary.value(QStringLiteral("succeeded")).toInt(-1), 0) << r.out.toStdString();
    EXPECT_EQ(summary.value(QStringLiteral("exitCode")).toInt(), 5) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("could not be read back"))) << r.err.toStdString();
}

// Ctrl-C where the tool does not stop at once is acknowledged with one line saying what it does:
// the scan under way ends and nothing is flashed; the restart under way is finished so the
// product comes back on, and the versions are read back (inside the switched-off stretch, where a
// second Ctrl-C cannot cut it short, the line does not offer one).
TEST_F(UpdateCommand, CtrlCDuringTheScanOrTheRestartIsAcknowledgedWithWhatTheToolDoes)
{
    struct Case {
        const char *name;
        QStringList simArgs;
        QString when;
        QString acknowledgement;
        int exitCode;
        QString after;
    };
    const QStringList vlt{QStringLiteral("--product"), QStringLiteral("vlt")};
    const Case cases[] = {
        // A silent port keeps the scan busy for its full probe time.
        {"scan", vlt + QStringList{QStringLiteral("--fault"), QStringLiteral("1:silent=1")},
         QStringLiteral("Scanning COM ports..."),
         QStringLiteral("Stopping: the port scan under way ends first; nothing will be flashed. Press Ctrl-C again to "
                        "stop at once; that can leave the module being written unfinished.\n"),
         5,
         QStringLiteral("Error: interrupted; nothing was flashed.")},
        {"restart", vlt, QStringLiteral("Restarting the product to read back the versions..."),
         QStringLiteral("Stopping: the restart under way is finished so the product comes back on, and the versions "
                        "are read back."),
         0, QStringLiteral("1 succeeded, 0 failed, 0 aborted.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevSim sim(c.simArgs);
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        // The restart's waits at their full length: the interrupt must land inside them.
        runner.setEnvironment(QStringLiteral("HALVORINE_TEST_PAUSE_SCALE"), QStringLiteral("1"));
        bool sent = false;
        const CommandResult r = runner.run({QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--advanced"),
                                            QStringLiteral("-t"), QStringLiteral("VLT_GCU_ID")},
                                           sim.ports(), 180s, {}, [&](const QString &out, ToolInput &input) {
                                               if (!sent && out.contains(c.when)) {
                                                   ::kill(pid_t(input.pid()), SIGINT);
                                                   sent = true;
                                               }
                                           });
        ASSERT_TRUE(sent) << r.out.toStdString();
        expectClean(r);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err.count(c.acknowledgement), 1) << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.after)) << r.out.toStdString() << r.err.toStdString();
    }
}

// Ctrl-C while a firmware file trickles in over HTTPS (the storage sends a byte every 50 ms):
// the transfer ends at once, the line saying so is on standard error within half a second, the
// run stops the safe way with exit 5 and "nothing was flashed", and the cache holds no part of
// the file. The same for `update` and for `flash` with a server reference; `releases`, which
// writes nothing, ends with 130 while its release list trickles in.
TEST_F(UpdateCommand, CtrlCDuringADownloadEndsTheTransferAtOnce)
{
    constexpr qint64 kGoalMs = 500;
    ASSERT_TRUE(DemoMirror::instance().error.isEmpty()) << DemoMirror::instance().error.toStdString();
    HttpsTestServer server(DemoMirror::instance().root());
    QDirIterator files(DemoMirror::instance().root() + QStringLiteral("/firmware"), {QStringLiteral("*.bin")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        server.setRule(file.mid(DemoMirror::instance().root().size()), QJsonObject{{"drip", 0.05}});
    }
    const QString download = QStringLiteral("Stopping: the download under way is ended; nothing will be flashed. Press "
                                            "Ctrl-C again to stop at once; that can leave the module being written "
                                            "unfinished.\n");
    const QString nothingFlashed = download + QStringLiteral("Error: interrupted; nothing was flashed.\n");
    struct Case {
        const char *name;
        QStringList args;
        QString trickling; // the request the interrupt waits for (its answer trickles)
        QString err;
        int exitCode;
    };
    const Case cases[] = {
        {"update", {QStringLiteral("update"), QStringLiteral("--yes")}, QStringLiteral(".bin"), nothingFlashed, 5},
        {"flash", {QStringLiteral("flash"), QStringLiteral("vlt:demo:4"), QStringLiteral("-p"), QStringLiteral("auto")},
         QStringLiteral(".bin"), nothingFlashed, 5},
        {"releases", {QStringLiteral("releases"), QStringLiteral("--product"), QStringLiteral("vlt")},
         QStringLiteral("/vlt/releases.json"),
         QStringLiteral("Stopping: the transfer under way is ended. Press Ctrl-C again to stop at once.\n"), 130},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trickling != QLatin1String(".bin"))
            server.setRule(QStringLiteral("/firmware") + c.trickling, QJsonObject{{"drip", 0.05}});
        DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        runner.setEnvironment(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        QProcess tool;
        tool.setProcessEnvironment(runner.environment(sim.ports()));
        tool.setWorkingDirectory(runner.path());
        tool.start(toolPath(), c.args);
        ASSERT_TRUE(tool.waitForStarted(10000));
        tool.closeWriteChannel();
        // Under way: the request for a firmware file has reached the storage and bytes flow.
        QElapsedTimer clock;
        clock.start();
        const auto firmwareRequested = [&] {
            for (const QJsonObject &request : server.requests())
                if (request.value(QStringLiteral("path")).toString().endsWith(c.trickling))
                    return true;
            return false;
        };
        while (!firmwareRequested() && clock.elapsed() < 60000 && tool.state() == QProcess::Running)
            tool.waitForReadyRead(50);
        ASSERT_TRUE(firmwareRequested()) << tool.readAllStandardOutput().toStdString() << tool.readAllStandardError().toStdString();
        tool.waitForReadyRead(500);
        QByteArray out = tool.readAllStandardOutput(), err = tool.readAllStandardError();
        ::kill(pid_t(tool.processId()), SIGINT);
        clock.restart();
        qint64 acknowledgedMs = -1;
        while (tool.state() == QProcess::Running && clock.elapsed() < 20000) {
            tool.waitForReadyRead(10);
            out += tool.readAllStandardOutput();
            err += tool.readAllStandardError();
            if (acknowledgedMs < 0 && err.contains("Stopping: "))
                acknowledgedMs = clock.elapsed();
        }
        // (waitForFinished is false for a process that has already ended.)
        ASSERT_TRUE(tool.state() == QProcess::NotRunning || tool.waitForFinished(20000));
        const qint64 endedMs = clock.elapsed();
        out += tool.readAllStandardOutput();
        err += tool.readAllStandardError();
        std::cout << c.name << ": acknowledged after " << acknowledgedMs << " ms, ended after " << endedMs << " ms" << std::endl;
        const QString errText = QString::fromUtf8(err);
        EXPECT_EQ(errText, c.err) << out.toStdString();
        EXPECT_GE(acknowledgedMs, 0);
        EXPECT_LT(acknowledgedMs, kGoalMs);
        EXPECT_LT(endedMs, 3000) << "the run waited for the transfer instead of ending it";
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), c.exitCode) << out.toStdString();
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty()) << sim.log(0).toStdString();
        EXPECT_TRUE(portsLeftBehind(sim.ports(), tool.processId()).isEmpty());
        // Nothing of the file in the cache: neither under its name nor as a part-written file.
        QStringList cached;
        QDirIterator cache(runner.path() + QStringLiteral("/cache"), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (cache.hasNext())
            cached << cache.next();
        EXPECT_TRUE(cached.filter(QStringLiteral("/demo/")).isEmpty()) << cached.join(' ').toStdString();
    }
}

TEST_F(UpdateCommand, RefusesWithoutACompleteProductOrWithARequiredModuleMissing)
{
    ScenarioFile missingGpm(R"({"ports": [{"projectId": 25, "modules": [{"id": 25, "version": "1.0.0"}]},
      {"projectId": 11, "basecam": true}]})");
    // A control unit without its Basecam controller is not a complete product.
    ScenarioFile alone(R"({"ports": [{"projectId": 25, "modules": []}]})");
    struct Case {
        QStringList simArgs;
        int exitCode;
        QString line;
    };
    const Case cases[] = {
        {{QStringLiteral("--scenario"), missingGpm.path()}, 3, QStringLiteral("a required device is disconnected")},
        {{QStringLiteral("--scenario"), alone.path()}, 3,
         QStringLiteral("Error: no complete product found.")},
    };
    for (const Case &c : cases) {
        DevSim sim(c.simArgs);
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const CommandResult r = update(sim, {QStringLiteral("--yes")});
        expectClean(r);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.line)) << r.err.toStdString();
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty());
    }
}

// A port that cannot be opened may be the missing half of the product: the refusal names it and
// why, for one product and for the bench alike.
TEST_F(UpdateCommand, NoCompleteProductNamesThePortsThatCouldNotBeOpened)
{
    ScenarioFile alone(R"({"ports": [{"projectId": 25, "modules": []}]})");
    DevSim sim({QStringLiteral("--scenario"), alone.path()});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyUSB7"));
    for (const QStringList &args : {QStringList{QStringLiteral("--yes")}, QStringList{QStringLiteral("--all"), QStringLiteral("--yes")}}) {
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
        const CommandResult r = runner.run(QStringList{QStringLiteral("update")} + args, sim.ports() + QStringList{missing}, 180s);
        // (The exit audit cannot open the missing port either: only the real one is checked.)
        EXPECT_FALSE(r.crashedOrTimedOut) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(' ').toStdString();
        EXPECT_FALSE(r.portsLeftExclusive.join(' ').contains(sim.ports().first())) << r.portsLeftExclusive.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
        const QString prefix = QStringLiteral("Error: no complete product found. Could not open %1 (").arg(missing);
        EXPECT_EQ(r.err.count(prefix), 1) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << "one line: " << r.err.toStdString();
    }
}

TEST_F(UpdateCommand, DryRunInJsonShowsThePlanLineByLineAndFlashesNothing)
{
    // A controller and a VORAN LT at once: the product must be named.
    ScenarioFile both(R"({"ports": [
      {"projectId": 1, "modules": [{"id": 1, "version": "3.2.1"}]},
      {"projectId": 6, "modules": [{"id": 6, "version": "2.1.0"}, {"id": 7, "version": "1.0.5"}, {"id": 1, "version": "3.2.1"},
        {"id": 9, "version": "3.2.0"}]},
      {"projectId": 25, "modules": [{"id": 25, "version": "1.5.1.0"}, {"id": 4, "version": "1.1.0"}, {"id": 8, "version": "1.0.5"},
        {"id": 3, "version": "2.0.1"}, {"id": 10, "version": "2.0.0"}, {"id": 11, "version": "2.73.0"},
        {"id": 21, "version": "1.0.2"}, {"id": 22, "version": "1.0.0"}, {"id": 14, "version": "1.3.0", "enumOrAxisId": 1},
        {"id": 15, "version": "1.3.0", "enumOrAxisId": 2}, {"id": 16, "version": "1.3.0", "enumOrAxisId": 3}]},
      {"projectId": 11, "basecam": true}]})");
    DevSim sim({QStringLiteral("--scenario"), both.path()});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const CommandResult ambiguous = update(sim, {QStringLiteral("--dry-run")});
    expectClean(ambiguous);
    EXPECT_EQ(ambiguous.exitCode, 2) << ambiguous.err.toStdString();
    EXPECT_TRUE(ambiguous.err.contains(QStringLiteral("choose one with --product"))) << ambiguous.err.toStdString();

    const CommandResult r = update(sim, {QStringLiteral("--product"), QStringLiteral("vlt"), QStringLiteral("--dry-run"),
                                         QStringLiteral("--json")});
    expectClean(r);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    QStringList events;
    QJsonObject plan;
    for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(doc.isObject()) << "not one JSON object: " << line.toStdString();
        events << doc.object().value(QStringLiteral("event")).toString();
        if (events.last() == QLatin1String("plan"))
            plan = doc.object();
    }
    EXPECT_EQ(events, (QStringList{"scan", "connect", "release", "modules", "plan"}));
    EXPECT_TRUE(plan.value(QStringLiteral("dryRun")).toBool());
    QStringList planned;
    for (const QJsonValue &v : plan.value(QStringLiteral("planned")).toArray())
        planned << v.toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(planned, (QStringList{"VLT_GCU_ID", "GPM_ID", "GIMBAL_WIRELESS_ID", "SPINE_ID", "SPINE_ASSETS_ID"}));
    for (int port = 0; port < sim.ports().size(); ++port)
        EXPECT_TRUE(sim.logLines(port, QStringLiteral("segment")).isEmpty());
}

TEST_F(UpdateCommand, ANamedPatchInternalOrDraftReleaseIsInstalledOnlyAsTheDesktopWouldOfferIt)
{
    DemoMirrorCopy gated;
    QDir().mkpath(gated.path(QStringLiteral("firmware/vlt/p42")));
    QFile::copy(gated.path(QStringLiteral("firmware/vlt/demo/manifest.json")), gated.path(QStringLiteral("firmware/vlt/p42/manifest.json")));
    ASSERT_TRUE(gated.setVltReleases(R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Demo release", "version": "2.0.0", "package_key": "demo", "channel": "release", "release_date": "01/15/2026", "release_notes": "", "live": true},
  {"name": "patch-42ab", "version": "2.0.1", "package_key": "p42", "channel": "patch", "release_date": "01/16/2026", "release_notes": "", "live": true},
  {"name": "Lab build", "version": "2.1.0", "package_key": "int1", "channel": "internal", "release_date": "01/17/2026", "release_notes": "", "live": true},
  {"name": "Not yet", "version": "2.2.0", "package_key": "draft1", "channel": "release", "release_date": "01/18/2026", "release_notes": "", "live": false}]})"));
    struct Case {
        const char *name;
        QStringList args;
        bool internalMode;
        int exitCode;
        QString line;
    };
    const Case cases[] = {
        {"a patch without its ID", {"--release", "p42"}, false, 2,
         "Error: release \"p42\" is a patch release; give the patch ID customer support issued with --patch-id."},
        {"a patch with another ID", {"--release", "p42", "--patch-id", "patch-0000"}, false, 2,
         "Error: the patch ID given with --patch-id does not unlock release \"p42\"."},
        {"an internal release", {"--release", "int1"}, false, 2,
         "Error: release \"int1\" is an internal release; it is installed only in internal mode."},
        {"a draft", {"--release", "draft1", "--patch-id", "patch-42ab"}, false, 2,
         "Error: release \"draft1\" is a draft (not published); it is installed only in internal mode."},
        {"a patch with its ID", {"--release", "p42", "--patch-id", " PATCH-42AB "}, false, 0, "Release: patch-42ab (p42)"},
        {"a patch in internal mode", {"--release", "p42"}, true, 0, "Release: patch-42ab (p42)"},
    };
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), gated.url());
        if (c.internalMode) {
            const QString folder = QFileInfo(runner.tempDir()).path() + QStringLiteral("/config/Halvorine");
            QDir().mkpath(folder);
            QFile config(folder + QStringLiteral("/halvorine_update_tool.conf"));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(QByteArray("[General]\nlicenseKey=") + build::kAccessCode + "\n");
        }
        const CommandResult r = runner.run(QStringList{QStringLiteral("update"), QStringLiteral("--dry-run")} + c.args, sim.ports(), 120s);
        expectClean(r);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.line)) << r.out.toStdString() << r.err.toStdString();
    }
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty()) << sim.log(0).toStdString();
}

// Without --release, a list whose later entries are a draft, an internal and a patch release plans
// the public release. Its name is outside text with C1 controls (U+0085, U+009B), a
// bidirectional override (U+202E) and a line separator (U+2028): the terminal shows each as
// U+FFFD, and --json writes each as its \u escape, so the line reads back to the server's name.
TEST_F(UpdateCommand, TheDefaultIsThePublicReleaseAndItsNameCannotDriveTheTerminal)
{
    DemoMirrorCopy listed;
    ASSERT_TRUE(listed.setVltReleases(R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Demo\u0085release\u009b2J\u202eesael\u2028forged", "version": "2.0.0", "package_key": "demo", "channel": "release", "release_date": "01/15/2026", "release_notes": "notes\u0085\u202e", "live": true},
  {"name": "Not yet", "version": "2.2.0", "package_key": "draft1", "channel": "release", "release_date": "01/18/2026", "release_notes": "", "live": false},
  {"name": "Lab build", "version": "2.1.0", "package_key": "int1", "channel": "internal", "release_date": "01/17/2026", "release_notes": "", "live": true},
  {"name": "patch-42ab", "version": "2.0.1", "package_key": "p42", "channel": "patch", "release_date": "01/19/2026", "release_notes": "", "live": true}]})"));
    const QString name = QStringLiteral("Demo\u0085release\u009b2J\u202eesael\u2028forged");
    const auto holdsNoneRaw = [](const QString &text) {
        for (const char16_t u : {u'\u0085', u'\u009b', u'\u202e', u'\u2028'})
            if (text.contains(QChar(u)))
                return false;
        return true;
    };
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();

    const CommandResult text = update(sim, {QStringLiteral("--dry-run")}, listed.url());
    expectClean(text);
    EXPECT_EQ(text.exitCode, 0) << text.out.toStdString() << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Release: Demo\uFFFDrelease\uFFFD2J\uFFFDesael\uFFFDforged (demo)\n")))
        << text.out.toStdString();
    EXPECT_TRUE(holdsNoneRaw(text.out + text.err)) << text.out.toStdString();
    for (const char *other : {"draft1", "int1", "p42"})
        EXPECT_FALSE((text.out + text.err).contains(QLatin1String(other))) << other;

    const CommandResult json = update(sim, {QStringLiteral("--dry-run"), QStringLiteral("--json")}, listed.url());
    expectClean(json);
    EXPECT_EQ(json.exitCode, 0) << json.out.toStdString() << json.err.toStdString();
    EXPECT_TRUE(json.out.contains(QStringLiteral(R"j("message":"Release: Demo\u0085release\u009b2J\u202eesael\u2028forged (demo)")j")))
        << json.out.toStdString();
    EXPECT_TRUE(holdsNoneRaw(json.out + json.err)) << json.out.toStdString();
    QStringList events;
    for (const QString &line : json.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(o.isEmpty()) << "not one JSON object: " << line.toStdString();
        events << o.value(QStringLiteral("event")).toString();
        if (events.last() == QLatin1String("release")) {
            EXPECT_EQ(o.value(QStringLiteral("message")).toString(), QStringLiteral("Release: %1 (demo)").arg(name));
        }
        if (events.last() == QLatin1String("plan")) {
            EXPECT_TRUE(o.value(QStringLiteral("dryRun")).toBool());
            EXPECT_FALSE(o.value(QStringLiteral("planned")).toArray().isEmpty()) << line.toStdString();
        }
    }
    EXPECT_EQ(events, (QStringList{"scan", "connect", "release", "modules", "plan"}));
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("segment")).isEmpty()) << sim.log(0).toStdString();
}

// A firmware file swapped in the cache after its download was verified, while the module before
// it is flashed: its module fails with that cause (not a bare "Failed"), gets nothing, and the
// run goes on without it.
TEST_F(UpdateCommand, AFirmwareFileSwappedInTheCacheFailsItsModuleWithTheCause)
{
    DevSim sim({QStringLiteral("--product"), QStringLiteral("vlt")});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    ToolRunner runner;
    runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), DemoMirror::instance().url());
    const QString cached = QFileInfo(runner.tempDir()).path() +
                           QStringLiteral("/cache/Halvorine/halvorine_update_tool/fw_cache/vlt/demo/fw_4_1.2.0.bin");
    bool swapped = false;
    const CommandResult r = runner.run(
        {QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--advanced"), QStringLiteral("-t"),
         QStringLiteral("VLT_GCU_ID"), QStringLiteral("-t"), QStringLiteral("GPM_ID")},
        sim.ports(), 180s, [&](qint64) {
            // The control unit's flash is under way: every download was verified before it began.
            if (sim.waitForLines(0, QStringLiteral("rx segment"), 1, 60s).isEmpty())
                return;
            QFile other(cached + QStringLiteral(".other"));
            if (!other.open(QIODevice::WriteOnly))
                return;
            other.write(QByteArray(4096, '\x5a'));
            other.close();
            swapped = ::rename(QFile::encodeName(other.fileName()).constData(), QFile::encodeName(cached).constData()) == 0;
        });
    expectClean(r);
    ASSERT_TRUE(swapped) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error: Gimbal Power Module failed at the start: could not load the firmware file fw_4_1.2.0.bin, "
                                              "so nothing was written: file %1 changed after it was verified: expected=")
                                   .arg(cached)))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 succeeded, 1 failed, 0 aborted."))) << r.out.toStdString();
    EXPECT_EQ(sim.waitForLines(0, QStringLiteral("activated target=25")).size(), 1) << sim.log(0).toStdString();
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("activated target=4 ")).isEmpty()) << sim.log(0).toStdString();
}

} // namespace
} // namespace hv::e2e
