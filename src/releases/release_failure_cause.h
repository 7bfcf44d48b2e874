#pragma once

#include <QString>

#include <exception>

namespace hv::releases {

// An error's message without the class name a typed error's text begins with.
QString errorMessage(const std::exception &e);

// Why a release list, manifest or firmware file could not be had, in plain words that go after a
// colon: the server's answer ("the server answered 500 (internal server error)"), or the cause
// the transfer ended with (a refused connection, a refused certificate, a stall, a redirect loop,
// a deadline or size limit naming its bound, a digest mismatch, a cache file that changed, a
// refused signature). Outside text it may carry is the caller's to pass through terminalText.
QString releaseFailureCause(const std::exception &e);

// The cause as the end of a sentence: with a full stop unless it ends with one already.
QString releaseFailureSentence(const std::exception &e);

} // namespace hv::releases
