/*
 * Checks how the target for a firmware is settled: from the option, without a question when only
 * one target fits, or by asking on a text stream. Answers come from a byte array and both output
 * streams are captured, so the question loop runs without a terminal. The step that comes back
 * either holds a target or has ended the command, and chosen folds the two into an optional that
 * the tests compare.
 */
#include "cli/prompt_for_target.h"

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

#include <gtest/gtest.h>

using hv::cli::promptForTarget;
using P = hv::registry::HalvorineProjectIds;

namespace {

// The chosen target, or none when the choice ended the command (always as a usage error).
std::optional<P> chosen(const hv::cli::Step<P> &step)
{
    if (step.ended()) {
        EXPECT_EQ(step.exitCode(), hv::cli::ExitCode::usage);
        return std::nullopt;
    }
    return step.value();
}

// An empty target means the option was not given, and an empty result means the command ended. The
// err text is compared whole, while outContains only has to occur somewhere in stdout.
struct Case {
    const char *name;
    P firmware;
    std::optional<QString> target;
    QByteArray input;
    std::optional<P> result;
    std::string err;
    std::string outContains;
};

// Just the head of the listing, with two of the seven compatible wheels; it is searched for as a
// substring, so further lines may follow.
const std::string kWheelsPrompt =
    "Multiple targets are compatible with firmware WHEELS_ID (5):\n"
    "  5    WHEELS_ID                Wheels Module\n"
    "  100  WHEELS_A_ID              Wheels Module A\n";

TEST(PromptForTarget, ChoosesFromOptionOnlyTargetOrAnswers)
{
    const std::string wheelsList = "5, 100, 101, 102, 103, 104, 105";
    // The option passes three checks in turn: "two" is no number, 99 is a number but no known ID,
    // and 3 is known but does not fit. Typed answers are trimmed, so "  104  " counts, and an
    // unusable one is asked again. A blank line gives up instead, so the 105 after it is not used.
    // A last line without a newline still counts.
    const std::vector<Case> cases = {
        {"no compatible target", P::BC_ROLL_MTR_DRV_ID, {}, "", {},
         "Error: no compatible targets found for firmware BC_ROLL_MTR_DRV_ID (15).\n", ""},
        {"single target, no prompt", P::GCU_ID, {}, "", P::GCU_ID, "", ""},
        {"option not a number", P::WHEELS_ID, "two", "", {}, "Error: --target must be an integer.\n", ""},
        {"option not a project id", P::WHEELS_ID, "99", "", {}, "Error: unknown target ID 99.\n", ""},
        {"option incompatible", P::WHEELS_ID, "3", "", {},
         "Error: target 3 is not compatible with firmware 5.\nCompatible targets: " + wheelsList + "\n", ""},
        {"option compatible", P::WHEELS_ID, "101", "", P::WHEELS_B_ID, "", ""},
        {"option picks among axis drivers", P::BC_PAN_MTR_DRV_ID, "16", "", P::BC_TILT_MTR_DRV_ID, "", ""},
        {"answer after invalid ones", P::WHEELS_ID, {}, "abc\n3\n  104  \n", P::WHEELS_E_ID,
         "Invalid selection. Enter one of: " + wheelsList + "\nInvalid selection. Enter one of: " + wheelsList + "\n",
         kWheelsPrompt},
        {"end of input", P::WHEELS_ID, {}, "", {}, "Error: no target selected.\n", "Select target ID: "},
        {"end of input after invalid", P::WHEELS_ID, {}, "x\n", {},
         "Invalid selection. Enter one of: " + wheelsList + "\nError: no target selected.\n", ""},
        {"empty line", P::WHEELS_ID, {}, "   \n105\n", {}, "Error: no target selected.\n", ""},
        {"last line without terminator", P::WHEELS_ID, {}, "100", P::WHEELS_A_ID, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray input = c.input;
        // The stream reads from the local copy, which therefore has to outlive it.
        QTextStream stream(&input, QIODevice::ReadOnly);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto result = chosen(promptForTarget(c.firmware, c.target, stream));
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_NE(out.find(c.outContains), std::string::npos) << out;
        // When the option or a single fitting target decides, stdout must stay empty.
        if (c.target || c.result == P::GCU_ID) {
            EXPECT_EQ(out, "") << "no prompt expected";
        }
    }
}

TEST(PromptForTarget, AsksAgainAfterEachInvalidAnswer)
{
    // Neither 0 nor 7 is a compatible target, so two refusals and the accepted 100 make three
    // prompts.
    QByteArray input = "0\n7\n100\n";
    QTextStream stream(&input, QIODevice::ReadOnly);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chosen(promptForTarget(P::WHEELS_ID, std::nullopt, stream)), P::WHEELS_A_ID);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    size_t prompts = 0;
    // The search resumes one character after the last hit, so the same prompt is not counted
    // twice.
    for (size_t at = out.find("Select target ID: "); at != std::string::npos; at = out.find("Select target ID: ", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 3u);
    // Seven compatible wheels: the listing has one line per target.
    EXPECT_NE(out.find("  105  WHEELS_F_ID              Wheels Module F\n"), std::string::npos) << out;
}

} // namespace
