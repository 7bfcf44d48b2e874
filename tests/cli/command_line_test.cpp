// The console-logging switch of the command line, checked on the logging service it sets.
#include "cli/command_line.h"
#include "cli/product_option.h"
#include "services/logging_service.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using hv::services::LoggingService;
using hv::services::LogLevel;

namespace {

// Runs the command line inside the test process and reads the outcome from the shared logging
// service. The switch may stand before or after the command word, its level word is matched in any
// case, and without a level word the result is Info.
TEST(CommandLine, VerboseOptionSetsConsoleLogging)
{
    struct Case {
        QStringList args;
        bool echo;
        LogLevel level;
    };
    const std::vector<Case> cases = {
        {{"help"}, false, LogLevel::Off},
        {{"-v", "help"}, true, LogLevel::Info},
        {{"-v", "fine", "help"}, true, LogLevel::Fine},
        {{"-v", "SEVERE", "help"}, true, LogLevel::Severe},
        {{"help", "-v"}, true, LogLevel::Info},
        {{"help", "-v", "finest"}, true, LogLevel::Finest},
        {{"-v", "scan", "--help"}, true, LogLevel::Info}, // a command word after "-v" is no level
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // Presetting the opposite of the expected value makes a run that leaves the switch alone
        // fail. For {"help"} the echo is on beforehand, so the run itself has to turn it off.
        LoggingService::instance().setConsoleEcho(!c.echo);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The returned exit code and the captured output are dropped on purpose: the state left in
        // the service is what counts here.
        hv::cli::runCommandLine(c.args);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(LoggingService::instance().consoleEcho(), c.echo);
        EXPECT_EQ(LoggingService::instance().consoleLevel(), c.level);
    }
    // The service is a singleton that outlives this test, and the last case leaves the echo on, so
    // without this the setting would carry over into tests that run later.
    LoggingService::instance().setConsoleEcho(false);
}

TEST(CommandLine, EmptyArgumentsMeanDesktopMode)
{
    // No value means that no command ran, which a caller can tell apart from a command that
    // finished, whatever its code.
    EXPECT_EQ(hv::cli::runCommandLine({}), std::nullopt);
}

TEST(CommandLine, CommandsRunToCompletionAndGiveTheirCode)
{
    ::testing::internal::CaptureStderr();
    // Even with --json the refusal is plain text on stderr, with the valid keys one per line.
    EXPECT_EQ(hv::cli::runCommandLine({QStringLiteral("releases"), QStringLiteral("--json"), QStringLiteral("--product=dolly")}),
              hv::cli::ExitCode::usage);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: unknown product \"dolly\".\nValid products:\n  vrn_controller\n  voran\n  vlt\n");
}

TEST(CommandLine, NearestWordCatchesSlipsOnly)
{
    const QStringList commands{QStringLiteral("update"), QStringLiteral("scan"), QStringLiteral("query"),
                               QStringLiteral("sysaction"), QStringLiteral("flash"), QStringLiteral("releases"),
                               QStringLiteral("help")};
    // The tolerance depends on word length. "upadte" is two single-letter edits away from "update"
    // and is accepted at six letters, while "scna" is equally far from "scan" and is refused at
    // four. "scam" is one edit away and passes. Case is ignored, and an empty word matches
    // nothing.
    const std::vector<std::pair<const char *, std::optional<QString>>> cases = {
        {"updte", QStringLiteral("update")},   {"upadte", QStringLiteral("update")}, {"UPDATE", QStringLiteral("update")},
        {"scna", std::nullopt},                 {"sacn", std::nullopt},                {"scam", QStringLiteral("scan")},
        {"relases", QStringLiteral("releases")}, {"flsh", QStringLiteral("flash")},   {"install", std::nullopt},
        {"x", std::nullopt},                    {"", std::nullopt},
    };
    for (const auto &[word, expected] : cases)
        EXPECT_EQ(hv::cli::nearestWord(QString::fromLatin1(word), commands), expected) << word;
}

TEST(CommandLine, ProductKeysInAnyCase)
{
    using hv::registry::HalvorineProduct;
    EXPECT_EQ(hv::cli::productForOption(QStringLiteral("VLT")), HalvorineProduct::voranLtGimbal);
    EXPECT_EQ(hv::cli::productForOption(QStringLiteral("Voran")), HalvorineProduct::voranGimbal);
    // Only a whole key counts: a spelled-out name that merely begins with the key "voran" gives no
    // product.
    EXPECT_EQ(hv::cli::productForOption(QStringLiteral("voran lt")), std::nullopt);
    EXPECT_EQ(hv::cli::unknownProductText(QStringLiteral("dolly")),
              QStringLiteral("unknown product \"dolly\". Known products: vrn_controller, voran, vlt."));
}

// The command line printed for each product to choose: the user's options kept, the earlier
// choice (--product, and -p for a choice by ports) replaced in every form it may take, and each
// word pasted into a shell reads back as itself (no control character reaches the terminal).
TEST(CommandLine, ChoiceCommandsKeepTheUsersOptionsAndQuoteWhatTheShellWouldRead)
{
    // Names to drop are given in their long form, and "port" also covers -p. In the third case
    // "-p/dev/pts/1,/dev/pts/2" and "--port=/x" go as single words, while "--port" takes the
    // following "/y" with it. In the last case only "product" is dropped, so -p and its value
    // stay.
    const struct {
        QStringList args;
        QStringList without;
        QStringList kept;
    } cases[] = {
        {{"update", "--dry-run", "--product", "vlt", "-y"}, {"product"}, {"update", "--dry-run", "-y"}},
        {{"update", "--product=VLT", "-p", "/dev/pts/1", "--json"}, {"product", "port"}, {"update", "--json"}},
        {{"update", "-p/dev/pts/1,/dev/pts/2", "--port=/x", "--port", "/y", "--release", "demo"}, {"port"},
         {"update", "--release", "demo"}},
        {{"update", "-p", "/dev/pts/1"}, {"product"}, {"update", "-p", "/dev/pts/1"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hv::cli::argumentsWithout(c.args, c.without), c.kept) << c.args.join(' ').toStdString();

    // A plain path stays unquoted, and a space or a dollar sign brings single quotes. A single
    // quote inside has to close the quoting, stand escaped and reopen it, so it's becomes
    // 'it'\''s'. A control character needs the $'...' form, where the shell turns \x1b back into
    // the byte.
    const struct {
        QString word;
        QString written;
    } words[] = {
        {"/dev/serial/by-id/usb-Halvorine_VORAN-if00", "/dev/serial/by-id/usb-Halvorine_VORAN-if00"},
        {"/tmp/my bench/g1", "'/tmp/my bench/g1'"},
        {"/tmp/it's", "'/tmp/it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {QStringLiteral("/tmp/a\x1b[2Jb"), "$'/tmp/a\\x1b[2Jb'"},
    };
    for (const auto &w : words)
        EXPECT_EQ(hv::cli::commandLine({"update", "-p", w.word}), "halvorine_update_tool update -p " + w.written)
            << w.word.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    // The application object has to exist before the tests run Qt code that may depend on it, and
    // it lives until they have finished.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
