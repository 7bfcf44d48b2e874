/*
 * Checks how the scenario loader treats its two inputs, JSON text and single fault options given
 * as text. Bad input of either kind must raise a ScenarioException, and for JSON its message must
 * name the problem. Good options are applied one after another to the same Scenario, and the
 * checks then read both ports to see that each option changed only the port it named.
 */
#include "devsim/scenario_loader.h"

#include <gtest/gtest.h>

namespace hv::devsim {
namespace {

// A misspelt key must stop the simulator: a fault that silently does not happen makes a test pass for nothing.
TEST(ScenarioLoader, RefusesWhatItCannotPlay)
{
    const struct {
        const char *json;
        // Only a part of the expected message, so the wording around it may change.
        const char *message;
    } cases[] = {
        {R"({"ports": [{"projectId": 2, "faults": {"silnet": true}}]})", "unknown fault \"silnet\""},
        {R"({"ports": [{"projectId": 2, "modules": [{"id": 2, "verison": "1.0.0"}]}]})", "unknown key \"verison\""},
        {R"({"ports": [{"projectId": 2, "modules": [{"id": 2, "version": "8.0.0"}]}]})", "version part 1 out of range"},
        {R"({"ports": [{"projectId": 2, "modules": [{"id": 2, "version": "1.0"}]}]})", "major.minor.patch"},
        {R"({"ports": [{"projectId": 256}]})", "between 0 and 255"},
        {R"({"ports": []})", "non-empty \"ports\""},
        {R"({"ports": [)", "not valid JSON"},
        {R"({"ports": [{"projectId": 2, "inBootloader": true}]})", "need \"basecam\": true"},
        {R"({"ports": [{"projectId": 11, "basecam": true, "faults": {"readBackDiffersAt": -1}}]})", "between 0 and"},
    };
    for (const auto &c : cases) {
        try {
            ScenarioLoader::fromJson(c.json);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const ScenarioException &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(std::string(error.what()).rfind("ScenarioException: ", 0), 0u) << error.what();
        }
    }
}

TEST(ScenarioLoader, FaultOptionsReachTheNamedPort)
{
    Scenario s = ScenarioLoader::preset(QStringLiteral("voran"));
    // The number before the colon is a zero-based index into ports. A switch such as silent may
    // stand alone, while other faults take a value after the equals sign.
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:silent"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("0:delayMs=1500"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("0:vanishAtSegment=7"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("0:failFlashes=3"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("0:keepVersion=1"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:staysOff=1"));
    // The port that was not named must keep its default, otherwise an option applied to every port
    // would pass.
    EXPECT_FALSE(s.ports[0].faults.silent);
    EXPECT_TRUE(s.ports[1].faults.silent);
    // The option's plain number is stored as a duration: delayMs=1500 becomes 1500 ms.
    EXPECT_EQ(s.ports[0].faults.delay, std::chrono::milliseconds(1500));
    EXPECT_EQ(s.ports[0].faults.flash.vanishAtSegment, 7);
    // The Basecam controller's faults.
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:nackWriteAt=3"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:silentAfterErase"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:readBackDiffersAt=300"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:noBoardInfo"));
    ScenarioLoader::applyFaultOption(s, QStringLiteral("1:canErrorAtBlock=4"));
    EXPECT_EQ(s.ports[1].faults.bootloader.nackWriteAt, 3);
    EXPECT_TRUE(s.ports[1].faults.bootloader.silentAfterErase);
    EXPECT_EQ(s.ports[1].faults.bootloader.readBackDiffersAt, 300);
    EXPECT_TRUE(s.ports[1].faults.noBoardInfo);
    EXPECT_EQ(s.ports[1].faults.canErrorAtBlock, 4);
    // Port 0 was given no read-back fault and holds -1, a value the JSON test above refuses as
    // input.
    EXPECT_EQ(s.ports[0].faults.bootloader.readBackDiffersAt, -1);
    EXPECT_EQ(s.ports[0].faults.flash.failFlashes, 3);
    EXPECT_TRUE(s.ports[0].faults.flash.keepVersion);
    EXPECT_FALSE(s.ports[1].faults.flash.keepVersion);
    EXPECT_TRUE(s.ports[1].faults.staysOff);
    EXPECT_FALSE(s.ports[0].faults.staysOff);
    // Covers an index past the last port, an index and a delay that are not numbers, an unknown
    // fault, a negative count, and switches that are given 2 where 1 is accepted.
    for (const char *bad : {"2:silent", "x:silent", "0:delayMs=soon", "0:nonsense", "0:keepVersion=2", "0:failFlashes=-1", "0:staysOff=2"})
        EXPECT_THROW(ScenarioLoader::applyFaultOption(s, QString::fromLatin1(bad)), ScenarioException) << bad;
}

} // namespace
} // namespace hv::devsim
