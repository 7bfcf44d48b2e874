// One console for log echo and the flash progress line: a log line written while the progress
// line shows gets a line of its own and the progress line is drawn again under it.
#include "cli/console.h"
#include "cli/flash_progress_line.h"
#include "services/console_output.h"
#include "services/logger.h"
#include "services/logging_service.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using hv::cli::FlashProgressLine;
using hv::flashing::FlashStage;
using hv::services::ConsoleOutput;
using hv::services::LoggingService;

namespace {

class ConsoleOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoggingService::instance().resetForTests();
        LoggingService::instance().setConsoleEcho(true);
        LoggingService::instance().setConsoleLevel(hv::services::LogLevel::Info);
    }
    void TearDown() override { LoggingService::instance().resetForTests(); }

    // The captured text with each log line's time replaced by "T".
    static std::string untimed(const std::string &text)
    {
        static const QRegularExpression time(QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{3})"));
        return QString::fromStdString(text).replace(time, QStringLiteral("T")).toStdString();
    }
};

TEST_F(ConsoleOutputTest, LogLineDuringProgressTakesItsOwnLineAndProgressIsRedrawnUnderIt)
{
    const hv::services::Logger log(QStringLiteral("HalvorineFlasher"));
    ::testing::internal::CaptureStdout();
    {
        FlashProgressLine line;
        line.show({FlashStage::erasing, 0.0});  // "  Erasing..." (12)
        line.show({FlashStage::writing, 0.42}); // "  Writing  42%" (14)
        log.info(QStringLiteral("Segment 3 sent"));
        log.fine(QStringLiteral("below the console level: not shown"));
        line.show({FlashStage::writing, 0.5});
        log.warning(QStringLiteral("Retrying segment 4"), QStringLiteral("Exception: no ACK"));
        line.finish();
        log.info(QStringLiteral("after the flash"));
    }
    EXPECT_EQ(untimed(::testing::internal::GetCapturedStdout()),
              "\r  Erasing..."
              "\r  Writing  42%"
              // the log line overwrites the progress line, padded over it, and ends it
              "\rT [INFO] HalvorineFlasher: Segment 3 sent\n"
              "  Writing  42%"
              "\r  Writing  50%"
              "\rT [WARNING] HalvorineFlasher: Retrying segment 4\nError: Exception: no ACK\n"
              "  Writing  50%"
              "\r              \r"
              "T [INFO] HalvorineFlasher: after the flash\n");
}

TEST_F(ConsoleOutputTest, ShortLogLineWipesTheLongerProgressLineItReplaces)
{
    ::testing::internal::CaptureStdout();
    ConsoleOutput::instance().showProgress(QStringLiteral("  Verifying  100%"));
    ConsoleOutput::instance().printOut(QStringLiteral("ok"));
    ConsoleOutput::instance().clearProgress();
    const std::string wipe(17, ' '); // as wide as "  Verifying  100%"
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\r  Verifying  100%\rok" + wipe.substr(2) + "\n  Verifying  100%\r" + wipe + "\r");
}

TEST_F(ConsoleOutputTest, ErrorLineDuringProgressBlanksItFirstAndRedrawsItAfter)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ConsoleOutput::instance().showProgress(QStringLiteral("  Writing  7%"));
    ConsoleOutput::instance().printErr(QStringLiteral("Error: port lost"));
    ConsoleOutput::instance().clearProgress();
    ConsoleOutput::instance().printErr(QStringLiteral("Error: after"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: port lost\nError: after\n");
    const std::string blank = "\r" + std::string(13, ' ') + "\r"; // as wide as "  Writing  7%"
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r  Writing  7%" + blank + "  Writing  7%" + blank);
}

// The commands' own lines (cli::printOut, printLines, printErr) share the console with the
// progress line just as log lines do.
TEST_F(ConsoleOutputTest, CommandLinesDuringProgressTakeTheirOwnLines)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ConsoleOutput::instance().showProgress(QStringLiteral("  Writing  42%")); // 14 wide
    hv::cli::printOut(QStringLiteral("Port: COM4"));
    hv::cli::printLines({QStringLiteral("a"), QStringLiteral("b")});
    hv::cli::printErr(QStringLiteral("Error: port lost"));
    ConsoleOutput::instance().clearProgress();
    hv::cli::printOut(QStringLiteral("done"));
    const std::string blank = "\r" + std::string(14, ' ') + "\r";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: port lost\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\r  Writing  42%"
              "\rPort: COM4    \n  Writing  42%"
              "\ra\nb           \n  Writing  42%" +
                  blank + "  Writing  42%" + blank + "done\n");
}

TEST_F(ConsoleOutputTest, WithoutProgressLinesAreWrittenAsTheyAre)
{
    ::testing::internal::CaptureStdout();
    ConsoleOutput::instance().printOut(QStringLiteral("Scanning..."));
    ConsoleOutput::instance().writeOut(QStringLiteral("Select target ID: "));
    ConsoleOutput::instance().clearProgress(); // nothing showing: nothing to blank
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Scanning...\nSelect target ID: ");
    EXPECT_FALSE(ConsoleOutput::instance().progressShowing());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// Outside text: every control character is shown as U+FFFD; line breaks and tabs survive only
// where the console's own lines keep them.
// A bench's block of progress lines, one per product: redrawn in place with cursor movements, a
// line written meanwhile goes above it, outside text in it cannot move the cursor.
TEST_F(ConsoleOutputTest, ABlockOfProgressLinesIsRedrawnInPlaceUnderEachLine)
{
    ::testing::internal::CaptureStdout();
    ConsoleOutput &console = ConsoleOutput::instance();
    console.showProgressBlock({QStringLiteral("vlt /dev/a  [1/7] Writing 10%"), QStringLiteral("voran /dev/b  Connecting")});
    console.showProgressBlock({QStringLiteral("vlt /dev/a  [1/7] Writing 20%"), QStringLiteral("voran /dev/b  \x1b[2J")});
    hv::cli::printOut(QStringLiteral("voran /dev/b: Release: Demo release (demo)"));
    console.clearProgress();
    hv::cli::printOut(QStringLiteral("after"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "vlt /dev/a  [1/7] Writing 10%\nvoran /dev/b  Connecting"
              "\r\x1b[1A\x1b[J"
              "vlt /dev/a  [1/7] Writing 20%\nvoran /dev/b  \xef\xbf\xbd[2J"
              "\r\x1b[1A\x1b[J"
              "voran /dev/b: Release: Demo release (demo)\n"
              "vlt /dev/a  [1/7] Writing 20%\nvoran /dev/b  \xef\xbf\xbd[2J"
              "\r\x1b[1A\x1b[J"
              "after\n");
}

// A filter rewrites every line while it is set, each stream told apart; what it makes is still
// made safe for the terminal.
TEST_F(ConsoleOutputTest, ALineFilterRewritesEveryLineWhileItIsSet)
{
    ConsoleOutput &console = ConsoleOutput::instance();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console.setLineFilter([](bool toStandardError, const QString &line) {
        return (toStandardError ? QStringLiteral("[err] ") : QStringLiteral("[out] ")) + line;
    });
    hv::cli::printOut(QStringLiteral("one\x07"));
    hv::cli::printErr(QStringLiteral("two"));
    console.setLineFilter({});
    hv::cli::printOut(QStringLiteral("three"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[out] one\xef\xbf\xbd\nthree\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[err] two\n");
}

TEST(TerminalText, ReplacesEveryControlCharacter)
{
    const struct {
        QString given;
        bool keepLineBreaks;
        QString shown;
    } cases[] = {
        {QStringLiteral("plain Grün 1.2.3"), false, QStringLiteral("plain Grün 1.2.3")},
        {QStringLiteral("a\x1b[31mred\x07"), false, QStringLiteral("a\uFFFD[31mred\uFFFD")},
        {QStringLiteral("one\r\ntwo\tthree"), false, QStringLiteral("one\uFFFD\uFFFDtwo\uFFFDthree")},
        {QStringLiteral("one\r\ntwo\tthree"), true, QStringLiteral("one\uFFFD\ntwo\tthree")},
        {QStringLiteral("del\x7f c1\u009b[2J nul") + QChar(0), true, QStringLiteral("del\uFFFD c1\uFFFD[2J nul\uFFFD")},
        // Bidirectional overrides and isolates turn what follows around; the Unicode separators
        // break lines in some terminals: replaced even where line breaks are kept.
        {QStringLiteral("setup\u202Etxt.exe \u2066x\u2069 \u200F\u061C"), true,
         QStringLiteral("setup\uFFFDtxt.exe \uFFFDx\uFFFD \uFFFD\uFFFD")},
        {QStringLiteral("one\u2028two\u2029"), true, QStringLiteral("one\uFFFDtwo\uFFFD")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hv::services::terminalText(c.given, c.keepLineBreaks), c.shown) << c.given.toStdString();
}

// JSON output keeps outside text whole but escaped: the characters the terminal must not get
// raw are written as \u escapes, and the document reads back the same.
TEST(TerminalText, JsonEscapesWhatTheTerminalMustNotGet)
{
    const std::string text = "Gr\u00fcn \u202e \u009b[2J \x7f \u2028 \n";
    const nlohmann::json document = {{"name", text}};
    const std::string shown = hv::services::jsonForTerminal(document.dump());
    EXPECT_EQ(shown, R"({"name":"Grün \u202e \u009b[2J \u007f \u2028 \n"})");
    EXPECT_EQ(nlohmann::json::parse(shown), document);
}

} // namespace
