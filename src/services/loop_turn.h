#pragma once

#include <QCoroTask>

namespace hv::services {

// Lets the event loop run one turn (input, painting, timers, serial bytes) before a long job on
// it goes on: a job that reads, hashes or parses a large file does one block of work per turn, so
// the window keeps drawing and a run can still be aborted.
QCoro::Task<> nextLoopTurn();

} // namespace hv::services
