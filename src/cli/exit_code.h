#pragma once

namespace hv::cli {

// The process exit codes of command-line mode. Each command says which of its failures gives
// which code; nothing else leaves the process with a code of its own making.
enum class ExitCode : int {
    success = 0,           // also help and version output
    unexpectedError = 1,   // an error that escaped a command, or a start-up failure
    usage = 2,             // bad or missing option or argument, unknown id, nothing selected
    deviceUnreachable = 3, // port not opened, device silent, no port fits the target
    firmwareData = 4,      // file not identified, manifest, download or release-list failure
    flashFailed = 5,
    // Ctrl-C ended a command that writes nothing to a device (scan, query, releases) once what it
    // was waiting for had ended; 128 + SIGINT, as a second Ctrl-C that ends any command at once.
    interrupted = 130,
};

constexpr int exitStatus(ExitCode code) { return static_cast<int>(code); }

} // namespace hv::cli
