/*
 * Compares the exact bytes a progress line writes to standard output in its default, rewriting
 * mode. Successive texts share one terminal line, so a shorter text has to cover what the longer
 * one before it left behind.
 */
#include "cli/flash_progress_line.h"

#include <gtest/gtest.h>

using hv::cli::FlashProgressLine;
using hv::flashing::FlashProgress;
using hv::flashing::FlashStage;

namespace {

TEST(FlashProgressLine, RewritesOneLineAndBlanksItAtTheEnd)
{
    ::testing::internal::CaptureStdout();
    FlashProgressLine line;
    line.show({FlashStage::starting, 0.0});    // "  Starting..." (13)
    line.show({FlashStage::erasing, 0.0});     // "  Erasing..." (12), padded to 13
    line.show({FlashStage::writing, 0.004});   // "  Writing  0%" (13)
    line.show({FlashStage::writing, 0.995});   // rounds to 100: "  Writing  100%" (15)
    line.show({FlashStage::verifying, 0.5});   // "  Verifying  50%" (16)
    line.show({FlashStage::activating, 1.0});  // "  Activating..." (15), padded to 16
    line.finish();
    line.finish(); // nothing more to blank
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Erasing gets one blank to cover the 13 characters before it, and finish blanks 16, the width
    // of the last padded text.
    EXPECT_EQ(out, "\r  Starting..."
                   "\r  Erasing... "
                   "\r  Writing  0%"
                   "\r  Writing  100%"
                   "\r  Verifying  50%"
                   "\r  Activating... "
                   "\r                \r");
}

TEST(FlashProgressLine, FinishWithoutProgressWritesNothing)
{
    ::testing::internal::CaptureStdout();
    FlashProgressLine line;
    // With nothing shown there is no width to blank, so not even a carriage return is written.
    line.finish();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
