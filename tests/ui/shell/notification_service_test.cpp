// The notification queue: kinds and durations, one at a time in posting order, none dropped,
// and the next one shown only on the turn of the loop after a dismissal.
#include "ui/ui_test_support.h"

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;

TEST(NotificationServiceTest, EachKindHasItsDuration)
{
    const struct {
        void (NotificationService::*post)(const QString &);
        QString kind;
        std::chrono::milliseconds duration;
    } cases[] = {
        {&NotificationService::info, "info", 4s},
        {&NotificationService::warn, "warn", 5s},
        {&NotificationService::error, "error", 6s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        NotificationService service;
        (service.*c.post)(QStringLiteral("text"));
        EXPECT_EQ(service.kindName(), c.kind);
        EXPECT_EQ(service.durationMs(), int(c.duration.count()));
        EXPECT_EQ(service.message(), QStringLiteral("text"));
    }
}

TEST(NotificationServiceTest, ThreePostedAtOnceAppearOneAfterAnotherInOrder)
{
    testing::ensureCoreApplication();
    NotificationService service;
    QStringList shown;
    QObject::connect(&service, &NotificationService::currentChanged, [&] {
        shown << (service.active() ? service.kindName() + QLatin1Char(' ') + service.message() : QStringLiteral("-"));
    });
    service.warn(QStringLiteral("one"));
    service.error(QStringLiteral("two"));
    service.info(QStringLiteral("three"));
    EXPECT_EQ(shown, QStringList{"warn one"});
    EXPECT_EQ(service.queued(), 2);

    const quint64 first = service.serial();
    service.dismissCurrent();
    // Cleared at once; the next one only on the following turn of the loop.
    EXPECT_FALSE(service.active());
    EXPECT_EQ(shown, (QStringList{"warn one", "-"}));
    spinFor(1ms);
    EXPECT_EQ(service.message(), QStringLiteral("two"));
    EXPECT_NE(service.serial(), first);

    // A post while the next one is pending does not jump the queue.
    service.dismissCurrent();
    service.info(QStringLiteral("four"));
    EXPECT_FALSE(service.active());
    spinFor(1ms);
    service.dismissCurrent();
    spinFor(1ms);
    service.dismissCurrent();
    spinFor(1ms);
    service.dismissCurrent();
    spinFor(1ms);
    EXPECT_EQ(shown, (QStringList{"warn one", "-", "error two", "-", "info three", "-", "info four", "-"}));
    EXPECT_FALSE(service.active());
    EXPECT_EQ(service.queued(), 0);
}

TEST(NotificationServiceTest, DismissingTwiceOrWithNothingShownDropsNothing)
{
    testing::ensureCoreApplication();
    NotificationService service;
    service.dismissCurrent();
    service.info(QStringLiteral("a"));
    service.info(QStringLiteral("b"));
    service.info(QStringLiteral("c"));
    service.dismissCurrent();
    service.dismissCurrent(); // nothing is current now: must not skip "b"
    spinFor(1ms);
    EXPECT_EQ(service.message(), QStringLiteral("b"));
    EXPECT_EQ(service.queued(), 1);
}

} // namespace
} // namespace hv::ui
