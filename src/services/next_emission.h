#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <type_traits>

namespace hv::services {

// Awaits the next emission of a signal and resumes the waiting coroutine on the next turn of the
// event loop, never inside the emission. Several coroutines may wait on the same signal: one
// emission hands each its own copy of the arguments, and none of them runs while the sender is
// still calling its receivers, so a waiter that goes on to delete the sender, or the objects the
// other waiters belong to, cannot pull anything from under the emission.
//
//   co_await services::nextEmission(reader, &StdinLineReader::dataArrived);
//   const QString key = co_await services::nextEmission(downloads, &SharedDownloads::ended);
//
// The result is nothing for a signal without arguments, the argument for one, a tuple for more.
// A sender already gone at the co_await ends the wait at once (with default values). A sender
// deleted after it emitted still lets its waiters resume: a waiter that needs the sender (often
// its own object) checks it, with a QPointer. One deleted without emitting leaves the coroutine
// suspended, as a wait on a plain signal does. A coroutine destroyed while it waits is never
// resumed.
template <typename Sender, typename Owner, typename... Args>
class NextEmission {
public:
    using Values = std::tuple<std::remove_cvref_t<Args>...>;
    using Signal = void (Owner::*)(Args...);
    static_assert(std::is_base_of_v<Owner, Sender>, "the signal belongs to the sender's class");

    NextEmission(Sender *sender, Signal signal) : m_sender(sender), m_signal(signal), m_state(std::make_shared<State>()) {}
    NextEmission(const NextEmission &) = delete;
    NextEmission &operator=(const NextEmission &) = delete;
    // Movable until it is awaited (the compiler may move it into the coroutine's frame).
    NextEmission(NextEmission &&other) noexcept
        : m_sender(std::move(other.m_sender)), m_signal(other.m_signal), m_state(std::move(other.m_state))
    {
    }
    NextEmission &operator=(NextEmission &&) = delete;
    ~NextEmission()
    {
        if (!m_state)
            return;
        QObject::disconnect(m_state->connection);
        m_state->waiting = {};
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        const std::shared_ptr<State> state = m_state;
        state->waiting = waiting;
        state->connection = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(), [state](const std::remove_cvref_t<Args> &...args) {
                // The first emission only: the receiver leaves the signal at once.
                QObject::disconnect(state->connection);
                if (state->values)
                    return;
                state->values.emplace(args...);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [state] {
                        if (const std::coroutine_handle<> resumed = std::exchange(state->waiting, {}))
                            resumed.resume();
                    },
                    Qt::QueuedConnection);
            });
    }
    auto await_resume()
    {
        if constexpr (sizeof...(Args) == 0)
            return;
        else if constexpr (sizeof...(Args) == 1)
            return m_state->values ? std::move(std::get<0>(*m_state->values)) : std::tuple_element_t<0, Values>{};
        else
            return m_state->values ? std::move(*m_state->values) : Values{};
    }

private:
    struct State {
        QMetaObject::Connection connection;
        std::coroutine_handle<> waiting;
        std::optional<Values> values;
    };
    QPointer<Sender> m_sender;
    Signal m_signal;
    std::shared_ptr<State> m_state;
};

template <typename Sender, typename Owner, typename... Args>
NextEmission<Sender, Owner, Args...> nextEmission(Sender *sender, void (Owner::*signal)(Args...))
{
    return {sender, signal};
}

} // namespace hv::services
