// What users see of a failure and what logs and error reports carry of it.
#include "services/error.h"
#include "services/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Caught by type but plain in every text, like a file without data.
class NoDataError : public hv::Error {
public:
    NoDataError() : hv::Error(Plain{}, QStringLiteral("Empty HEX file")) {}
};

// A subclass with a text of its own and no class name in it, like a cancelled flash.
class CancelledError : public hv::Error {
public:
    CancelledError() : hv::Error(QStringLiteral("Operation cancelled")) {}
};

HV_DECLARE_ERROR(ProbeError, hv::Error)

TEST(ErrorText, PlainErrorsCarryExceptionOnlyInTheirTextForm)
{
    struct Case {
        const char *what;
        std::function<void()> thrower;
        QString shown;    // errorText: what the "Error: ..." line of a command shows
        QString textForm; // errorTextForm: what a log record and an error report carry
    };
    const std::vector<Case> cases = {
        {"plain", [] { throw hv::Error(QStringLiteral("Header data too short")); }, "Header data too short",
         "Exception: Header data too short"},
        {"plain subclass", [] { throw NoDataError(); }, "Empty HEX file", "Exception: Empty HEX file"},
        {"typed", [] { throw ProbeError(QStringLiteral("no answer")); }, "ProbeError: no answer", "ProbeError: no answer"},
        {"typed library error", [] { throw hv::StateError(QStringLiteral("Log file not found.")); },
         "StateError: Log file not found.", "StateError: Log file not found."},
        {"own text", [] { throw CancelledError(); }, "Operation cancelled", "Operation cancelled"},
        {"not ours", [] { throw std::runtime_error("bad_alloc somewhere"); }, "bad_alloc somewhere",
         "bad_alloc somewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.thrower();
            FAIL() << "nothing thrown";
        } catch (const std::exception &e) {
            EXPECT_EQ(hv::services::errorText(e), c.shown);
            EXPECT_EQ(hv::services::errorTextForm(e), c.textForm);
        }
    }
}

} // namespace
