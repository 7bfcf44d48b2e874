/*
 * Turns bootloader commands and device ids into text for log lines, the commands through a switch
 * and the ids through a lookup table. Neither function fails on a value it does not know: each
 * falls back to a fixed word.
 */
#include "flashing/stm32_command.h"

#include <map>

namespace hv::flashing {

QString stm32CommandText(Stm32Command command)
{
    // Kept when a value cast to the enum matches no case, which gives "Stm32Command.unknown".
    const char *name = "unknown";
    switch (command) {
    case Stm32Command::get: name = "get"; break;
    case Stm32Command::getId: name = "getId"; break;
    case Stm32Command::readMemory: name = "readMemory"; break;
    case Stm32Command::go: name = "go"; break;
    case Stm32Command::writeMemory: name = "writeMemory"; break;
    case Stm32Command::erase: name = "erase"; break;
    case Stm32Command::extendedErase: name = "extendedErase"; break;
    }
    return QStringLiteral("Stm32Command.") + QLatin1String(name);
}

// Expects the id as getId() assembles it, high byte first: answer bytes 04 10 become 0x410, found
// here as "STM32F10x Medium-density".
QString stm32DeviceName(int deviceId)
{
    // Built on the first call and shared by later ones; the language makes that initialisation
    // thread-safe. Ids must be unique, since a map keeps one entry per key and drops a repeated
    // one without an error.
    static const std::map<int, const char *> names = {
        {0x412, "STM32F10x Low-density"},
        {0x410, "STM32F10x Medium-density"},
        {0x420, "STM32F10x Medium-density value line"},
        {0x414, "STM32F10x High-density"},
        {0x428, "STM32F10x High-density value line"},
        {0x430, "STM3210xx XL-density"},
        {0x444, "STM32F03xx4/6"},
        {0x460, "STM32G0x1"},
        {0x417, "STM32L05xxx/06xxx"},
        {0x416, "STM32L1xxx6(8/B) Medium-density ultralow power line"},
        {0x411, "STM32F2xxx"},
        {0x433, "STM32F4xxD/E"},
        {0x480, "STM32H7A3xx/B3xx"},
        {0x003, "BlueNRG-1 160kB"},
        {0x023, "BlueNRG-2 160kB"},
        {0x440, "STM32F030x8"},
        {0x448, "STM32F070xB"},
        {0x457, "STM32L01xxx/02xxx"},
        {0x801, "Wiznet W7500"},
        {0x432, "STM32F373xx/378xx"},
        {0x422, "STM32F302xB(C)/303xB(C)/358xx"},
        {0x439, "STM32F301xx/302x4(6/8)/318xx"},
        {0x438, "STM32F303x4(6/8)/334xx/328xx"},
        {0x446, "STM32F302xD(E)/303xD(E)/398xx"},
        {0x413, "STM32F405xx/07xx and STM32F415xx/17xx"},
        {0x419, "STM32F42xxx and STM32F43xxx"},
        {0x452, "STM32F72xxx/73xxx"},
        {0x449, "STM32F74xxx/75xxx"},
        {0x451, "STM32F76xxx/77xxx"},
        {0x483, "STM32H72xxx/73xxx"},
        {0x450, "STM32H74xxx/75xxx"},
        {0x435, "STM32L4xx"},
        {0x00F, "BlueNRG-1 256kB"},
        {0x02F, "BlueNRG-2 256kB"},
        {0x445, "STM32F070x6"},
        {0x442, "STM32F030xC"},
        {0x497, "STM32WLE5xx/WL55xx"},
    };
    const auto it = names.find(deviceId);
    return it == names.end() ? QStringLiteral("Unknown") : QString::fromLatin1(it->second);
}

} // namespace hv::flashing
