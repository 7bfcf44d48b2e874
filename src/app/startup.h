#pragma once

#include <QStringList>

namespace hv::app {

// Steps of the start-up that both run modes take, in this order.

// Names the organisation and the application, which makes the data and settings folders per
// user and per application (~/.local/share/Halvorine/halvorine_update_tool on Linux).
void nameApplication();

// Logging, then the extra trusted CAs. On failure prints one "Error: " line to standard error
// and returns false: the application cannot start.
bool startServices();

// The arguments after the program name.
QStringList commandArguments();

} // namespace hv::app
