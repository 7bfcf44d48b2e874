// An exception escaping an event handler in desktop mode is logged on AppCrash, not fatal.
#include "app/desktop_application.h"
#include "services/logging_service.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class ThrowingObject : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("SapiTimeoutException: no answer");
        return QObject::event(e);
    }
};

TEST(DesktopApplication, EscapingExceptionBecomesOneSevereAppCrashRecord)
{
    std::vector<hv::services::LogRecord> records;
    auto connection = QObject::connect(&hv::services::LoggingService::instance(),
                                       &hv::services::LoggingService::recordLogged,
                                       [&](const hv::services::LogRecord &r) { records.push_back(r); });
    ThrowingObject target;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    QObject::disconnect(connection);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, QStringLiteral("AppCrash"));
    EXPECT_EQ(records[0].level, hv::services::LogLevel::Severe);
    EXPECT_EQ(records[0].error, QStringLiteral("SapiTimeoutException: no answer"));
    EXPECT_TRUE(records[0].message.contains(QStringLiteral("Uncaught")));
    EXPECT_FALSE(records[0].stackTrace.isEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    hv::app::DesktopApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
