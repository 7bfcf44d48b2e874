#pragma once

#include "devsim/stm32_bootloader_emulator.h"

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace hv::devsim {

// One module behind a port, as it appears in the firmware version report.
struct ModuleSpec {
    int rawId = 0;
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::uint16_t rcWord = 0; // entry bytes 3-4; meaningful to the tool only when msgVersion != 0
    int msgVersion = 0;
    int enumOrAxisId = 0;
};

// Faults a module shows while being flashed; segments are counted from 1 over the port's life,
// so a fault fires once and a retried flash goes through.
struct FlashFaults {
    int statusAtSegment = 0;
    int statusCode = 0;
    int noAckAtSegment = 0;
    int stallAtSegment = 0;   // from this segment on the port answers nothing at all
    int vanishAtSegment = 0;  // the port disappears (master closed) on this segment
    int unknownStatusAtSegment = 0; // answers with status byte 200
    std::chrono::milliseconds eraseTime{0}; // the first segment of a flash is acknowledged this late
    int failFlashes = 0;      // the first segment of each of the first N flashes answers statusCode (or sectorWriteFailed)
    int failAtSegment = 1;    // which segment of a failing flash (from 1, within the flash) answers that status
    bool keepVersion = false; // activation succeeds but the module goes on reporting its old version
};

// Faults of a port's answers in general.
struct PortFaults {
    bool silent = false;
    int garbageBytes = 0;   // bytes of noise sent before every answer
    int corruptCrc = 0;     // number of answers sent with a damaged CRC; -1 = all of them
    bool staysOff = false;  // after a power-off the power-on is ignored: the product does not come back
    std::chrono::milliseconds delay{0};
    // The module works through what it received in order, taking this long for each download
    // answer, and goes on answering after an abort, a failed flash or its holder going away; the
    // line keeps those answers for the next program that opens the port (as a USB-serial adapter
    // or a pseudo-terminal does). 0: answers go out at once and are lost on a closed port.
    std::chrono::milliseconds keepsAnswering{0};
    FlashFaults flash;
    // Basecam controller faults.
    bool noBoardInfo = false;  // board information requests go unanswered
    int canErrorAtBlock = 0;   // CAN flash write N (from 1, over the port's life) gets the error frame
    BootloaderFaults bootloader;
};

// One simulated serial port: the terminal's project id (the identify answer) and what is behind it.
struct PortSpec {
    int projectId = 0;
    bool basecam = false; // answers the Basecam board-information request instead of SAPI identify
    // Basecam controller only: sits in its STM32 system bootloader from the start (a controller
    // whose firmware is gone), and whether that bootloader offers the extended erase.
    bool inBootloader = false;
    bool extendedErase = true;
    QList<ModuleSpec> modules;
    PortFaults faults;
};

struct Scenario {
    QList<PortSpec> ports;
};

} // namespace hv::devsim
