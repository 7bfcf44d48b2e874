#pragma once

#include <string>

namespace hv::mkfw {

// Whether KIND is one of the signing commands below.
bool isSigningKind(const std::string &kind);

// keygen, sign, sign-mirror, sign-keys: key pairs and minisign signatures for release storages.
// Returns the exit code; throws std::runtime_error with the reason.
int runSigning(int argc, char **argv);

extern const char *const kSigningUsage;

} // namespace hv::mkfw
