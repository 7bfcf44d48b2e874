// An exception escaping an event handler in desktop mode is logged on AppCrash, not fatal.
#include "app/desktop_application.h"
#include "services/error.h"
#include "services/logging_service.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Runs the given function when it receives a User event, so an exception leaves a real event
// handler. Other events go to QObject as usual and do not set it off.
class ThrowingObject : public QObject {
public:
    explicit ThrowingObject(std::function<void()> thrower) : m_thrower(std::move(thrower)) {}
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            m_thrower();
        return QObject::event(e);
    }

private:
    std::function<void()> m_thrower;
};

TEST(DesktopApplication, EscapingExceptionBecomesOneSevereAppCrashRecordWithItsTextForm)
{
    struct Case {
        std::function<void()> thrower;
        QString error;
    };
    // The expected text depends on the exception's type: the runtime_error text is logged
    // unchanged, while StateError and the plain Error get a prefix in front of their message.
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("SapiTimeoutException: no answer"); }, "SapiTimeoutException: no answer"},
        {[] { throw hv::StateError(QStringLiteral("Log file not found.")); }, "StateError: Log file not found."},
        // A plain failure reads as one in the log and the error report.
        {[] { throw hv::Error(QStringLiteral("Empty HEX file")); }, "Exception: Empty HEX file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        std::vector<hv::services::LogRecord> records;
        auto connection = QObject::connect(&hv::services::LoggingService::instance(),
                                           &hv::services::LoggingService::recordLogged,
                                           [&](const hv::services::LogRecord &r) { records.push_back(r); });
        ThrowingObject target(c.thrower);
        QEvent event(QEvent::User);
        // The exception must not reach this call, and false shows that the event counts as not
        // handled.
        EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
        // The lambda holds a reference to this pass's records and the connection has no receiver
        // object to end it, so it must be cut before records goes out of scope. Doing it ahead of
        // the assertion covers the early return as well.
        QObject::disconnect(connection);

        // Stops the test on a wrong count, since the checks below index the first record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].logger, QStringLiteral("AppCrash"));
        EXPECT_EQ(records[0].level, hv::services::LogLevel::Severe);
        EXPECT_EQ(records[0].error, c.error);
        EXPECT_TRUE(records[0].message.contains(QStringLiteral("Uncaught")));
        EXPECT_FALSE(records[0].stackTrace.isEmpty());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application is constructed, because Qt picks its platform plugin
    // then; offscreen lets the test run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Events sent in the test are delivered through this object, so it has to exist before the
    // tests run.
    hv::app::DesktopApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
