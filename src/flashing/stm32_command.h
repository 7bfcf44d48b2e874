#pragma once

#include <QString>

#include <cstdint>

namespace hv::flashing {

// The STM32 USART bootloader commands the client uses, with their command codes (AN3155).
enum class Stm32Command : std::uint8_t {
    get = 0x00,
    getId = 0x02,
    readMemory = 0x11,
    go = 0x21,
    writeMemory = 0x31,
    erase = 0x43,
    extendedErase = 0x44,
};

// "Stm32Command.writeMemory"
QString stm32CommandText(Stm32Command command);

// Protocol bytes of the bootloader.
namespace Stm32Byte {
inline constexpr std::uint8_t sync = 0x7F;
inline constexpr std::uint8_t ack = 0x79;
inline constexpr std::uint8_t nack = 0x1F;
} // namespace Stm32Byte

// The product name of a device id from the get-id command; "Unknown" for ids not in the table.
QString stm32DeviceName(int deviceId);

} // namespace hv::flashing
