#pragma once

namespace hv::app {

// Starts the tool in command-line mode (any argument) or desktop mode (none) and returns the exit code.
int runApplication(int argc, char *argv[]);

} // namespace hv::app
