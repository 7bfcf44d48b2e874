/*
 * Keeps a list of the sections now open and estimates how long the newest still needs. An object
 * adds its record when constructed, updates it through setFraction() and removes it when
 * destroyed; status() reads the last record and notice() words it for the user. An atomic counter
 * follows the list, so isOpen() can answer in a signal handler without touching the vector.
 */
#include "services/unsafe_section.h"

#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <vector>

namespace hv::services {

namespace {

struct OpenSection {
    const UnsafeSection *owner;
    QString what;
    QString why;
    std::chrono::milliseconds expected;
    QElapsedTimer clock;
    double fraction = 0.0;
};

// Read by signal handlers: a lock-free counter of open sections.
std::atomic<int> g_open{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::vector<OpenSection> &sections()
{
    static std::vector<OpenSection> open;
    return open;
}

qint64 secondsLeft(const OpenSection &section)
{
    const qint64 elapsed = section.clock.elapsed();
    // With 10 s expected and 4 s gone this gives 6 s; at fraction 0.25 the pace replaces it: 4 s *
    // 0.75 / 0.25 = 12 s.
    qint64 leftMs = section.expected.count() - elapsed;
    // Once the work has made some way, its own pace says more than the first guess.
    if (section.fraction >= 0.05 && section.fraction < 1.0)
        leftMs = static_cast<qint64>(static_cast<double>(elapsed) * (1.0 - section.fraction) / section.fraction);
    // Rounds up, so 1200 ms reads as 2 s; a section past its expected time goes negative here and
    // still reports 1.
    return std::max<qint64>(1, static_cast<qint64>(std::ceil(static_cast<double>(leftMs) / 1000.0)));
}

} // namespace

UnsafeSection::UnsafeSection(QString what, QString why, std::chrono::milliseconds expected)
{
    OpenSection section{this, std::move(what), std::move(why), expected, {}, 0.0};
    section.clock.start();
    sections().push_back(std::move(section));
    // Counted last: if adding the record throws, no destructor runs to take the count back.
    g_open.fetch_add(1);
}

UnsafeSection::~UnsafeSection()
{
    auto &open = sections();
    // Matched by owner, not popped from the end, so sections may close in any order.
    std::erase_if(open, [this](const OpenSection &s) { return s.owner == this; });
    g_open.fetch_sub(1);
}

void UnsafeSection::setFraction(double fraction)
{
    for (OpenSection &section : sections())
        if (section.owner == this)
            section.fraction = std::clamp(fraction, 0.0, 1.0);
}

bool UnsafeSection::isOpen() noexcept
{
    return g_open.load() > 0;
}

std::optional<UnsafeSection::Status> UnsafeSection::status()
{
    const auto &open = sections();
    if (open.empty())
        return std::nullopt;
    const OpenSection &section = open.back();
    return Status{section.what, section.why, secondsLeft(section)};
}

std::optional<QString> UnsafeSection::notice()
{
    const auto now = status();
    if (!now)
        return std::nullopt;
    return QStringLiteral("Cannot stop now: %1; %2. About %3 s left; stopping as soon as it is safe.")
        .arg(now->what, now->why)
        .arg(now->secondsLeft);
}

} // namespace hv::services
