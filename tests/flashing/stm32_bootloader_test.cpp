/*
 * Checks the STM32 bootloader client on two levels. The Stm32ProgramImage tests run a whole job
 * through Programmer, which connects programStm32Image to an emulated bootloader: sync, erase,
 * write, verify, jump. The Stm32Bootloader tests call single commands, mostly through
 * ScriptedLoader, and compare the exact bytes sent and the error texts for hand-written answers.
 * Faults, tampering, time-outs and the cancel check must be set before a run starts; afterwards
 * the tests read the port record, the emulator's flash, the progress reports and two separate
 * logs.
 */
#include "flash_test_support.h"
#include "stm32_test_support.h"

#include "flashing/flash_errors.h"
#include "flashing/stm32_bootloader.h"
#include "flashing/stm32_command.h"
#include "flashing/stm32_loader_error.h"
#include "flashing/stm32_program_image.h"
#include "services/logger_names.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;
using devsim::BootloaderFaults;
using devsim::Stm32BootloaderEmulator;
using testing::EmulatedBootloaderPort;
using testing::LogCapture;
using testing::PortRecord;
using testing::ScriptedPort;
using testing::runAsync;

// Wire-level steps such as sync and erase are logged here, the stages of the whole run under the
// flasher's name below.
const QString kLoaderLog = QString(services::LoggerName::stm32Bootloader);
const QString kFlasherLog = QString(services::LoggerName::basecamMcuFlasher);

// The fixed seed makes the image the same on each run, so a failing offset can be reproduced.
// Values cover the full byte range, 0 and 0xFF included.
QByteArray randomImage(qsizetype size, quint32 seed = 7)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char &b : bytes)
        b = static_cast<char>(random.bounded(256));
    return bytes;
}

// Takes ints so that values above 0x7F need no cast at the call, and keeps zero bytes, which a C
// string would end at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A programming run against the emulated bootloader; the record and the emulator outlive the port.
struct Programmer {
    explicit Programmer(bool extendedErase = true, BootloaderFaults faults = {}) : emulator(extendedErase, faults)
    {
        // The waits rely on Qt's event loop and timers, which need an application object.
        testing::ensureCoreApplication();
    }

    Stm32BootloaderEmulator emulator;
    std::shared_ptr<PortRecord> record = std::make_shared<PortRecord>();
    std::vector<FlashProgress> progress;
    // When set, sees the emulator's answers on their way to the client and returns what the client
    // gets instead.
    std::function<QByteArray(const QByteArray &)> tamper;
    Stm32Timeouts timeouts{};
    std::function<bool()> cancelled = [] { return false; };

    testing::FlashOutcome run(const QByteArray &image)
    {
        Stm32ProgramContext context;
        // Looks up the member at each call, so a test may replace the default, which never
        // cancels, at any time before run.
        context.cancelled = [this] { return cancelled(); };
        context.report = [this](FlashProgress p) { progress.push_back(p); };
        context.logger = &services::logger(services::LoggerName::basecamMcuFlasher);
        context.timeouts = timeouts;
        context.opener = [this](const QString &) {
            auto port = std::make_unique<EmulatedBootloaderPort>(&emulator, record);
            // Copied when the port is opened, so a tamper has to be in place before run is called.
            port->tamper = tamper;
            return std::unique_ptr<serial::BytePort>(std::move(port));
        };
        return testing::outcomeOf(programStm32Image(QStringLiteral("FAKE0"), image, context));
    }
};

TEST(Stm32ProgramImage, WritesVerifiesAndJumpsWithProgressInOrder)
{
    Programmer p;
    LogCapture logs;
    const QByteArray image = randomImage(1000);
    ASSERT_EQ(p.run(image), testing::kSucceeded);

    EXPECT_EQ(p.emulator.writtenFlash(), image + QByteArray(0, '\xFF'));
    EXPECT_EQ(p.record->opened, 1);
    EXPECT_EQ(p.record->closed, 1);

    // 1,000 bytes: four blocks of 256, 256, 256 and 232 (232 is a multiple of 4: no padding),
    // each sent as N - 1, the data and the checksum.
    std::vector<int> blockLengths;
    // Size tells the data blocks from the other frames: commands and read lengths take 2 bytes, an
    // address with its checksum 5. A full block is 258 bytes on the wire, so its data length is
    // 258 - 2 = 256 and its first byte 258 - 3 = 255.
    for (const QByteArray &w : p.record->writes)
        if (w.size() > 5) {
            blockLengths.push_back(static_cast<int>(w.size()) - 2);
            EXPECT_EQ(static_cast<std::uint8_t>(w[0]), w.size() - 3);
        }
    EXPECT_EQ(blockLengths, (std::vector<int>{256, 256, 256, 232}));

    std::vector<std::pair<FlashStage, double>> seen;
    for (const FlashProgress &item : p.progress)
        seen.emplace_back(item.stage, item.fraction);
    // Writing fills the first half of the scale and verifying the second. Steps count blocks, not
    // bytes: three of four blocks give 0.375, where 768 of 1000 bytes would give 0.384. Eighths
    // are exact in binary, so the doubles can be compared directly.
    const std::vector<std::pair<FlashStage, double>> expected = {
        {FlashStage::erasing, 0.0},    {FlashStage::writing, 0.0},     {FlashStage::writing, 0.125},
        {FlashStage::writing, 0.25},   {FlashStage::writing, 0.375},   {FlashStage::writing, 0.5},
        {FlashStage::verifying, 0.5},  {FlashStage::verifying, 0.625}, {FlashStage::verifying, 0.75},
        {FlashStage::verifying, 0.875}, {FlashStage::verifying, 1.0},  {FlashStage::activating, 1.0}};
    EXPECT_EQ(seen, expected);

    const QStringList steps = logs.messages(kFlasherLog);
    EXPECT_TRUE(steps.contains(QStringLiteral("INFO Writing 1000 bytes...")));
    EXPECT_TRUE(steps.contains(QStringLiteral("FINE Verified 1000 / 1000 bytes")));
    EXPECT_TRUE(steps.contains(QStringLiteral("INFO Verification successful!")));
    const QStringList protocol = logs.messages(kLoaderLog);
    // Attempts are counted from 0, so this means the first try worked.
    EXPECT_TRUE(protocol.contains(QStringLiteral("INFO Sync successful on attempt 0")));
    EXPECT_TRUE(protocol.contains(QStringLiteral("INFO Extended Global Erase")));
    EXPECT_TRUE(protocol.contains(QStringLiteral("INFO Device ID: 0x413 (STM32F405xx/07xx and STM32F415xx/17xx)")));
    EXPECT_TRUE(protocol.contains(QStringLiteral("INFO Jump to Address: 0x8000000")));
}

TEST(Stm32ProgramImage, LastBlockIsPaddedToFourWithFF)
{
    Programmer p;
    const QByteArray image = randomImage(256 + 250);
    ASSERT_EQ(p.run(image), testing::kSucceeded);
    // The 250-byte block goes out as N - 1 = 251, 252 bytes ending in two 0xFF, and its checksum.
    const auto &w = p.record->writes;
    // A full block would be 258 bytes long, so the size 254 picks out the padded one.
    const auto block = std::find_if(w.begin(), w.end(), [](const QByteArray &x) { return x.size() == 1 + 252 + 1; });
    ASSERT_NE(block, w.end());
    EXPECT_EQ(static_cast<std::uint8_t>(block->at(0)), 251);
    // Data starts at index 1 behind the length byte, which puts the 250 image bytes at 1 to 250
    // and the padding at 251 and 252.
    EXPECT_EQ(block->mid(251, 2), QByteArray(2, '\xFF'));
    EXPECT_EQ(p.emulator.writtenFlash(), image + QByteArray(2, '\xFF'));
}

TEST(Stm32ProgramImage, StandardEraseWhenTheCommandListLacksExtendedErase)
{
    Programmer p(false);
    LogCapture logs;
    ASSERT_EQ(p.run(randomImage(512)), testing::kSucceeded);
    // Commands go out with their complement: 0x43 0xBC is the standard erase and 0x44 0xBB the
    // extended one. 0xFF 0x00 selects the whole flash for the standard erase.
    const QByteArray wire = p.record->written();
    EXPECT_TRUE(wire.contains(bytes({0x43, 0xBC})));
    EXPECT_TRUE(wire.contains(bytes({0xFF, 0x00})));
    EXPECT_FALSE(wire.contains(bytes({0x44, 0xBB})));
    EXPECT_TRUE(logs.messages(kLoaderLog).contains(QStringLiteral("INFO Global Erase")));
}

// Every failure of a run: the message, and the port closed afterwards.
TEST(Stm32ProgramImage, FailuresCarryTheirMessageAndClosePort)
{
    struct Case {
        const char *name;
        BootloaderFaults faults;
        qsizetype imageSize;
        QString message;
    };
    // The mismatch is reported as an offset into the whole image: byte 300 lies in the second
    // block, at 44 within it, and the message must still say 300.
    const std::vector<Case> cases = {
        {"nack on write 3", {.nackWriteAt = 3}, 1000, QStringLiteral("Stm32LoaderError: Received NACK from bootloader")},
        {"read-back differs at 300", {.readBackDiffersAt = 300}, 1000,
         QStringLiteral("Stm32LoaderError: Verification failed at offset 300")},
        {"silence after erase", {.silentAfterErase = true}, 1000,
         QStringLiteral("Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Programmer p(true, c.faults);
        // Keeps the silent case short, since that run ends when this wait runs out.
        p.timeouts.extendedErase = 300ms;
        EXPECT_EQ(p.run(randomImage(c.imageSize)), c.message);
        EXPECT_EQ(p.record->closed, 1);
    }
}

// The answer that ends the erase has error texts of its own. It says NACK where other commands say
// Received NACK from bootloader, and prints an unknown byte as 5 with no 0x in front.
TEST(Stm32ProgramImage, ExtendedEraseAnswersOtherThanAck)
{
    for (const auto &[answer, message] : std::vector<std::pair<int, QString>>{
             {0x1F, QStringLiteral("Stm32LoaderError: NACK")}, {0x05, QStringLiteral("Stm32LoaderError: Unknown response: 5")}}) {
        Programmer p;
        // After get id, the first lone ACK takes the erase command and the second ends the erase.
        int acksAfterGetId = -1;
        // The count stays at -1, which switches the tamper off, until the emulator reports get id.
        // ACKs from the sync and the earlier commands are therefore left alone.
        p.emulator.onEvent = [&acksAfterGetId](const QString &event) {
            if (event == QLatin1String("getId"))
                acksAfterGetId = 0;
        };
        p.tamper = [&acksAfterGetId, answer](const QByteArray &out) {
            // The increment comes last so that just lone ACKs after get id are counted. The count
            // then moves past 2, and later ACKs go through unchanged.
            if (acksAfterGetId >= 0 && out == QByteArray(1, 0x79) && ++acksAfterGetId == 2)
                return QByteArray(1, static_cast<char>(answer));
            return out;
        };
        EXPECT_EQ(p.run(randomImage(300)), message);
        EXPECT_EQ(p.record->closed, 1);
    }
}

TEST(Stm32ProgramImage, CancelIsCheckedBeforeEraseStarts)
{
    Programmer p;
    int checks = 0;
    // Counts the calls, and so depends on how many cancel checks the run makes before the erase;
    // adding an earlier check shifts where this one strikes.
    p.cancelled = [&checks] { return ++checks == 2; }; // after get
    EXPECT_EQ(p.run(randomImage(600)), QStringLiteral("Operation cancelled"));
    EXPECT_TRUE(p.emulator.writtenFlash().isEmpty());
    // An empty flash alone would not prove that the erase was skipped, so the wire is searched for
    // its command as well.
    EXPECT_FALSE(p.record->written().contains(bytes({0x44, 0xBB})));
    EXPECT_EQ(p.record->closed, 1);
}

// The client's commands one by one, against hand-written answers.
struct ScriptedLoader {
    // Replies are used up one per write, in order. An empty reply, or none left, means silence.
    explicit ScriptedLoader(std::vector<QByteArray> replies, Stm32Timeouts timeouts = {})
        : port(std::move(replies)), loader(&port, timeouts)
    {
    }
    // Declared before loader, which is constructed with its address and must be destroyed first.
    ScriptedPort port;
    Stm32Bootloader loader;
};

// A bootloader that is already synchronised takes the sync byte for a bad command and answers
// NACK. The client has to accept that as success, and the single write shows that it did not try
// again.
TEST(Stm32Bootloader, NackToTheFirstSyncMeansSynchronised)
{
    ScriptedLoader s({bytes({0x1F})});
    LogCapture logs;
    runAsync(s.loader.sync());
    EXPECT_EQ(s.port.writes.size(), 1u);
    EXPECT_TRUE(logs.messages(kLoaderLog).contains(QStringLiteral("INFO Sync successful on attempt 0")));
}

TEST(Stm32Bootloader, SyncRetriesAfterNoiseAndSilenceThenGivesUp)
{
    // Several waits have to run out in this test, so they are cut to a fraction of a second.
    Stm32Timeouts fast{.read = 100ms, .ack = 100ms, .syncRetryDelay = 20ms, .extendedErase = 100ms};
    {
        // One reply per attempt: a wrong byte for attempt 0, silence for attempt 1, an ACK for
        // attempt 2.
        ScriptedLoader s({bytes({0x00}), QByteArray(), bytes({0x79})}, fast);
        LogCapture logs;
        runAsync(s.loader.sync());
        EXPECT_EQ(s.port.writes.size(), 3u);
        EXPECT_TRUE(logs.messages(kLoaderLog).contains(
            QStringLiteral("WARNING Sync attempt 1 failed: Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)")));
        EXPECT_TRUE(logs.messages(kLoaderLog).contains(QStringLiteral("INFO Sync successful on attempt 2")));
    }
    {
        ScriptedLoader s({}, fast);
        try {
            runAsync(s.loader.sync());
            FAIL() << "sync succeeded with a silent peer";
        } catch (const Stm32LoaderError &e) {
            // The final error wraps the last attempt's error, so the prefix appears twice.
            EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Failed to synchronize with bootloader. Last error: "
                                               "Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)"));
        }
        // Sync gives up after five attempts, with one write for each.
        EXPECT_EQ(s.port.writes.size(), 5u);
    }
}

TEST(Stm32Bootloader, CommandWithoutAnswerTimesOutAfterTheAckWait)
{
    // No replies and default time-outs, because the default ACK wait is what is measured here.
    ScriptedLoader s({});
    QElapsedTimer clock;
    clock.start();
    try {
        runAsync(s.loader.get());
        FAIL() << "get succeeded without an answer";
    } catch (const Stm32LoaderError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)"));
    }
    // 2 s, with room for a loaded machine's coarse timers.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(s.port.writes.front(), bytes({0x00, 0xFF}));
}

TEST(Stm32Bootloader, EachWaitKeepsItsOwnTimeOutAfterALongerOne)
{
    // The mass erase may wait far longer than an ACK; a bootloader that falls silent on the next
    // command must fail after the ACK wait, not when the erase's wait would have run out. The
    // erase answers late, as a real one does, after the shorter waits before it have run out.
    testing::ensureCoreApplication();
    const Stm32Timeouts timeouts{.read = 300ms, .ack = 300ms, .syncRetryDelay = 20ms, .extendedErase = 20s};
    testing::FakeBytePort port;
    // Answers go by the number of writes so far, the current one included: 1 is get, 2 the erase
    // command, 3 its parameters. The fourth write belongs to go and stays unanswered.
    port.onWrite = [&port](const QByteArray &) {
        const std::size_t n = port.writes.size();
        if (n == 1)
            port.deliverLater(bytes({0x79, 0x02, 0x31, 0x00, 0x44, 0x79})); // get: extended erase offered
        else if (n == 2)
            port.deliverLater(bytes({0x79}));
        else if (n == 3)
            port.deliverLater(bytes({0x79}), 400);
    };
    Stm32Bootloader loader(&port, timeouts);
    runAsync(loader.get());
    // Without this the client would use the standard erase, and the long time-out would not come
    // into play.
    ASSERT_TRUE(loader.extendedEraseSupported());
    runAsync(loader.eraseAll());
    QElapsedTimer clock;
    clock.start();
    try {
        runAsync(loader.go(Stm32Bootloader::kFlashBase));
        FAIL() << "go succeeded without an answer";
    } catch (const Stm32LoaderError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)"));
    }
    // The go command should fail after about 300 ms. The lower bound allows for early timers, and
    // the upper one is far below the erase's 20 s.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);
}

// Covers the first answer to an ordinary command. Here an unknown byte is printed in hex with 0x.
TEST(Stm32Bootloader, AnswersOtherThanAckFailTheCommand)
{
    for (const auto &[answer, message] : std::vector<std::pair<int, QString>>{
             {0x1F, QStringLiteral("Stm32LoaderError: Received NACK from bootloader")},
             {0xAB, QStringLiteral("Stm32LoaderError: Unknown response: 0xab")}}) {
        ScriptedLoader s({bytes({answer})});
        try {
            runAsync(s.loader.go(Stm32Bootloader::kFlashBase));
            FAIL() << "go succeeded";
        } catch (const Stm32LoaderError &e) {
            EXPECT_EQ(e.text(), message);
        }
    }
}

TEST(Stm32Bootloader, GetIdReadsBigEndianAndNamesTheDevice)
{
    struct Case {
        QByteArray answer;
        int id;
        QString logged;
    };
    // An answer is ACK, byte count less one, the ID bytes and ACK, so 0x04 0x13 gives 0x413. An ID
    // missing from the name table is still returned. The last answer announces a single byte, too
    // short for an ID, which yields 0 and no log line.
    const std::vector<Case> cases = {
        {bytes({0x79, 0x01, 0x04, 0x13, 0x79}), 0x413,
         QStringLiteral("INFO Device ID: 0x413 (STM32F405xx/07xx and STM32F415xx/17xx)")},
        {bytes({0x79, 0x01, 0x04, 0x99, 0x79}), 0x499, QStringLiteral("INFO Device ID: 0x499 (Unknown)")},
        {bytes({0x79, 0x00, 0x04, 0x79}), 0, QString()},
    };
    for (const Case &c : cases) {
        ScriptedLoader s({c.answer});
        LogCapture logs;
        EXPECT_EQ(runAsync(s.loader.getId()), c.id);
        const QStringList lines = logs.messages(kLoaderLog).filter(QStringLiteral("Device ID"));
        EXPECT_EQ(lines, c.logged.isEmpty() ? QStringList() : QStringList{c.logged});
    }
}

TEST(Stm32Bootloader, BlockLimitsAndEmptyWrite)
{
    // With no replies scripted, a call that did send something would fail with a time-out instead
    // of the expected result.
    ScriptedLoader s({});
    try {
        runAsync(s.loader.writeMemory(Stm32Bootloader::kFlashBase, QByteArray(257, 'x')));
        FAIL();
    } catch (const Stm32LoaderError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Can not write more than 256 bytes at once."));
    }
    try {
        runAsync(s.loader.readMemory(Stm32Bootloader::kFlashBase, 257));
        FAIL();
    } catch (const Stm32LoaderError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Can not read more than 256 bytes at once."));
    }
    // An empty write succeeds without touching the port. The check below covers the two refused
    // calls too: their limits are tested before anything is sent.
    runAsync(s.loader.writeMemory(Stm32Bootloader::kFlashBase, QByteArray()));
    EXPECT_TRUE(s.port.writes.empty());
}

TEST(Stm32Bootloader, WireBytesOfWriteAndRead)
{
    // write: 31 CE | 08 00 00 10 18 | N-1, data padded with FF, checksum
    ScriptedLoader s({bytes({0x79}), bytes({0x79}), bytes({0x79}), bytes({0x79}), bytes({0x79}), bytes({0x79, 0xAA, 0xBB})});
    // Three bytes are padded to four, so the length byte is 3. The address checksum is the XOR of
    // its bytes, 0x08 ^ 0x10 = 0x18, and the data checksum takes in the length byte and the
    // padding.
    runAsync(s.loader.writeMemory(0x08000010, bytes({0x01, 0x02, 0x03})));
    const std::vector<QByteArray> writeExpected = {bytes({0x31, 0xCE}), bytes({0x08, 0x00, 0x00, 0x10, 0x18}),
                                                   bytes({0x03, 0x01, 0x02, 0x03, 0xFF, 0x03 ^ 0x01 ^ 0x02 ^ 0x03 ^ 0xFF})};
    EXPECT_EQ(std::vector<QByteArray>(s.port.writes.begin(), s.port.writes.begin() + 3), writeExpected);
    // The last scripted reply carries the ACK and both data bytes together, so the client must not
    // lose what arrives along with the ACK.
    EXPECT_EQ(runAsync(s.loader.readMemory(0x08000100, 2)), bytes({0xAA, 0xBB}));
    // The read length also goes out less one, 1 for two bytes, followed by its complement 0xFE.
    const std::vector<QByteArray> readExpected = {bytes({0x11, 0xEE}), bytes({0x08, 0x00, 0x01, 0x00, 0x09}),
                                                  bytes({0x01, 0xFE})};
    EXPECT_EQ(std::vector<QByteArray>(s.port.writes.begin() + 3, s.port.writes.end()), readExpected);
}

TEST(Stm32Bootloader, BrokenLinkFailsAtOnceInsteadOfWaitingOut)
{
    ScriptedLoader s({});
    // The break comes while get is already waiting for its ACK. The port is the timer's context
    // object, so the callback cannot run once the port is gone.
    QTimer::singleShot(50, &s.port, [&s] { s.port.breakLink(QStringLiteral("device unplugged")); });
    QElapsedTimer clock;
    clock.start();
    try {
        runAsync(s.loader.get());
        FAIL();
    } catch (const Stm32LoaderError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Stm32LoaderError: Serial port read error: device unplugged"));
    }
    // Below the default ACK wait of 2 s, so running into the time-out would fail here.
    EXPECT_LT(clock.elapsed(), 1500);
}

} // namespace
} // namespace hv::flashing
