#pragma once

#include "cli/exit_code.h"

#include <utility>
#include <variant>

namespace hv::cli {

// A step that ended the command has already told the user why; what it gives back is the exit code.
struct Ended {
    ExitCode code;
};

// What a step of a command gives: its value, or that it ended the command (Ended). A step with
// no value of its own gives Step<> and returns `Step<>{}` to let the command go on.
struct Proceed {};

template <typename T = Proceed>
class [[nodiscard]] Step {
public:
    Step() requires std::is_default_constructible_v<T> : m_state(T{}) {}
    Step(T value) : m_state(std::move(value)) {}
    Step(Ended ended) : m_state(ended) {}

    bool ended() const { return std::holds_alternative<Ended>(m_state); }
    ExitCode exitCode() const { return std::get<Ended>(m_state).code; }

    T &value() & { return std::get<T>(m_state); }
    const T &value() const & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }
    T *operator->() { return &std::get<T>(m_state); }
    const T *operator->() const { return &std::get<T>(m_state); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

private:
    std::variant<T, Ended> m_state;
};

} // namespace hv::cli
