#include "services/loop_turn.h"

#include <QCoroTimer>

#include <chrono>

namespace hv::services {

QCoro::Task<> nextLoopTurn()
{
    // A zero-interval timer fires once the events already queued have been handled.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace hv::services
