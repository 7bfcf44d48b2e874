// Waiting on a signal: every waiter is resumed from the event loop after the emission, with its
// own copy of the arguments, so one that ends the others (or deletes the sender) pulls nothing
// from under the emission. Run under the sanitizers, a resumption inside the emission shows here.
#include "services/next_emission.h"
#include "support/async_test_support.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <vector>

namespace hv::testing {
namespace {

using namespace std::chrono_literals;

class Station : public QObject {
    Q_OBJECT
signals:
    void ended(const QString &key);
    void pair(int number, const QString &text);
    void plain();
};

// One waiter of a bench: a product that waits for the shared download to end.
class Product : public QObject {
    Q_OBJECT
public:
    QStringList seen;
};

TEST(NextEmission, SeveralWaitersOnOneEmissionResumeAfterItAndTheFirstMayEndTheOthersAndTheSender)
{
    ensureCoreApplication();
    auto *station = new Station;
    QPointer<Station> stationAlive(station);
    std::vector<std::unique_ptr<Product>> products;
    for (int i = 0; i < 3; ++i)
        products.push_back(std::make_unique<Product>());
    int resumed = 0;
    int endedOthers = 0;
    QStringList keys;

    auto wait = [&](Product *product) -> QCoro::Task<> {
        QPointer<Product> self(product);
        const QString key = co_await services::nextEmission(station, &Station::ended);
        ++resumed;
        keys.append(key);
        if (!self) {
            ++endedOthers; // ended by the first waiter: touches nothing of its own
            co_return;
        }
        self->seen.append(key);
        // The first waiter back ends the whole run: the sender and every other product.
        if (stationAlive) {
            delete stationAlive.data();
            for (std::unique_ptr<Product> &other : products)
                if (other.get() != product)
                    other.reset();
        }
    };
    std::vector<QCoro::Task<>> tasks;
    for (std::unique_ptr<Product> &product : products)
        tasks.push_back(wait(product.get()));

    emit station->ended(QStringLiteral("fw-1"));
    // A second emission in the same turn is not seen: each waiter took the first.
    emit station->ended(QStringLiteral("fw-2"));
    EXPECT_EQ(resumed, 0) << "a waiter ran inside the emission";

    ASSERT_TRUE(waitUntil([&] { return resumed == 3; }, 5s)) << resumed;
    EXPECT_EQ(keys, QStringList(3, QStringLiteral("fw-1")));
    EXPECT_EQ(endedOthers, 2);
    EXPECT_TRUE(stationAlive.isNull());
    for (QCoro::Task<> &task : tasks)
        EXPECT_TRUE(task.isReady());
}

TEST(NextEmission, GivesNothingOneArgumentOrATupleAndEndsAtOnceWithoutASender)
{
    ensureCoreApplication();
    Station station;
    runAsync([](Station *s) -> QCoro::Task<> {
        QMetaObject::invokeMethod(s, [s] { emit s->pair(7, QStringLiteral("seven")); }, Qt::QueuedConnection);
        const auto [number, text] = co_await services::nextEmission(s, &Station::pair);
        EXPECT_EQ(number, 7);
        EXPECT_EQ(text, QStringLiteral("seven"));

        QMetaObject::invokeMethod(s, [s] { emit s->ended(QStringLiteral("fw")); }, Qt::QueuedConnection);
        EXPECT_EQ(co_await services::nextEmission(s, &Station::ended), QStringLiteral("fw"));

        QMetaObject::invokeMethod(s, [s] { emit s->plain(); }, Qt::QueuedConnection);
        co_await services::nextEmission(s, &Station::plain);

        Station *gone = nullptr;
        EXPECT_EQ(co_await services::nextEmission(gone, &Station::ended), QString());
    }(&station));
}

// A waiter whose coroutine is gone before its turn is never resumed, and the emission after it
// reaches nobody.
TEST(NextEmission, AWaitThatEndsBeforeItsTurnIsNeverResumed)
{
    ensureCoreApplication();
    Station station;
    int resumed = 0;
    {
        // A hand-made coroutine, so that it can be destroyed while it waits.
        static int *counter = nullptr;
        counter = &resumed;
        struct Probe {
            struct promise_type {
                Probe get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
                std::suspend_never initial_suspend() { return {}; }
                std::suspend_always final_suspend() noexcept { return {}; }
                void return_void() {}
                void unhandled_exception() { std::terminate(); }
            };
            std::coroutine_handle<promise_type> handle;
        };
        auto probe = [](Station *s) -> Probe {
            co_await services::nextEmission(s, &Station::plain);
            ++*counter;
        }(&station);
        emit station.plain();
        // Its turn has not come: ending the coroutine now must cancel the resumption.
        probe.handle.destroy();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    emit station.plain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(resumed, 0);
}

} // namespace
} // namespace hv::testing

#include "next_emission_test.moc"
