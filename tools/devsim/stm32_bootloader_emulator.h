#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace hv::devsim {

// Faults of the emulated bootloader; commands are counted from 1 over the emulator's life.
struct BootloaderFaults {
    int nackWriteAt = 0;       // the Nth write command's data is refused with NACK
    bool silentAfterErase = false; // an erase is never answered, nor anything after it
    qint64 readBackDiffersAt = -1; // reads return this flash offset with its bits flipped
};

// An STM32F405 system bootloader as far as AN3155 goes for flashing tools: get (0x00), get
// version (0x01), get id (0x02), read (0x11), go (0x21), write (0x31), erase (0x43) with
// global or page list, extended erase (0x44) with mass or page list. Bytes in, bytes out; no I/O.
// Flash behaves like flash: erased to 0xFF, a write can only clear bits.
class Stm32BootloaderEmulator {
public:
    static constexpr std::uint32_t kFlashBase = 0x08000000;
    static constexpr std::uint32_t kFlashSize = 1024 * 1024;
    static constexpr std::uint32_t kRamBase = 0x20000000;
    static constexpr std::uint32_t kRamSize = 128 * 1024;
    static constexpr std::uint16_t kProductId = 0x413;
    static constexpr std::uint8_t kVersion = 0x31;

    // `extendedErase` false: the command list offers 0x43 instead of 0x44.
    explicit Stm32BootloaderEmulator(bool extendedErase = true, BootloaderFaults faults = {});

    // Takes received bytes and returns the answer bytes they complete.
    QByteArray feed(const QByteArray &bytes);

    // Back to the state after reset: waits for 0x7F again; memory is kept.
    void reset();

    const QByteArray &flash() const { return m_flash; }
    // Bytes from the flash base up to the highest address ever written.
    QByteArray writtenFlash() const { return m_flash.left(m_writtenEnd); }

    // Called with each notable event ("sync", "erase mass", "write 0x08000000 256", "go 0x08000000").
    std::function<void(const QString &)> onEvent;
    // Called when a go command jumps away; the bootloader is no longer there.
    std::function<void(std::uint32_t address)> onGo;

private:
    enum class State { waitSync, command, address, writeLength, writeData, readLength, eraseCount, erasePages,
                       extEraseCount, extErasePages, silent, jumped };

    void event(const QString &text);
    QByteArray onCommand(std::uint8_t code, std::uint8_t complement);
    QByteArray onAddress();
    QByteArray finishWrite();
    QByteArray finishRead();
    QByteArray finishErase(bool extended);
    bool erasePage(int page);
    char *memory(std::uint32_t address, std::uint32_t length);

    bool m_extendedErase;
    BootloaderFaults m_faults;
    QByteArray m_flash;
    QByteArray m_ram;
    qsizetype m_writtenEnd = 0;
    State m_state = State::waitSync;
    QByteArray m_pending;   // bytes of the current step
    std::uint8_t m_command = 0;
    std::uint32_t m_address = 0;
    int m_expect = 0;       // bytes the current step still needs in total
    int m_writes = 0;
};

} // namespace hv::devsim
