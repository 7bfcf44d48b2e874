// The same STM32 bootloader conversation as the tool's client (sync, get, get id, mass erase,
// 256-byte writes, read-back and compare, go), in plain C++ without Qt, to price the two ways of
// waiting for an answer: a blocking read (as stm32flash waits), or poll() and then a non-blocking
// read (what any event loop does: the cheapest form of the tool's wait, with no dispatching).
//   stm32_wait_floor PORT IMAGE.bin block|poll
// Prints "programmed in {ms} ms". Not a flasher: no retries, the first fault ends it (exit 1).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int port = -1;
bool usePoll = false;
std::vector<std::uint8_t> received;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "stm32_wait_floor: %s\n", what);
    std::exit(1);
}

void send(const std::uint8_t *bytes, std::size_t size)
{
    if (::write(port, bytes, size) != static_cast<ssize_t>(size))
        fail("write");
}

void fill(std::size_t count)
{
    std::uint8_t chunk[4096];
    while (received.size() < count) {
        if (usePoll) {
            pollfd wanted{port, POLLIN, 0};
            if (::poll(&wanted, 1, 2000) <= 0)
                fail("no answer");
        }
        const ssize_t n = ::read(port, chunk, sizeof chunk);
        if (n < 0 && usePoll && errno == EAGAIN)
            continue;
        if (n <= 0)
            fail("read");
        received.insert(received.end(), chunk, chunk + n);
    }
}

std::vector<std::uint8_t> take(std::size_t count)
{
    fill(count);
    std::vector<std::uint8_t> out(received.begin(), received.begin() + std::ptrdiff_t(count));
    received.erase(received.begin(), received.begin() + std::ptrdiff_t(count));
    return out;
}

void ack()
{
    if (take(1)[0] != 0x79)
        fail("not acknowledged");
}

void command(std::uint8_t code)
{
    const std::uint8_t bytes[2] = {code, std::uint8_t(code ^ 0xFF)};
    send(bytes, 2);
    ack();
}

void address(std::uint32_t at)
{
    std::uint8_t bytes[5] = {std::uint8_t(at >> 24), std::uint8_t(at >> 16), std::uint8_t(at >> 8), std::uint8_t(at), 0};
    bytes[4] = bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3];
    send(bytes, 5);
    ack();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 || (std::strcmp(argv[3], "block") != 0 && std::strcmp(argv[3], "poll") != 0))
        fail("usage: stm32_wait_floor PORT IMAGE.bin block|poll");
    usePoll = std::strcmp(argv[3], "poll") == 0;
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    port = ::open(argv[1], O_RDWR | O_NOCTTY | (usePoll ? O_NONBLOCK : 0));
    if (port < 0)
        fail("open");
    termios settings{};
    ::tcgetattr(port, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B115200);
    settings.c_cflag |= PARENB;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(port, TCSANOW, &settings);

    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t sync = 0x7F;
    send(&sync, 1);
    take(1);
    command(0x00); // get
    take(take(1)[0] + 1u);
    ack();
    command(0x02); // get id
    take(take(1)[0] + 1u);
    ack();
    command(0x44); // extended global erase
    const std::uint8_t everything[3] = {0xFF, 0xFF, 0x00};
    send(everything, 3);
    ack();
    constexpr std::uint32_t base = 0x08000000;
    for (std::size_t at = 0; at < image.size(); at += 256) {
        const std::size_t length = std::min<std::size_t>(256, image.size() - at);
        std::vector<std::uint8_t> frame{std::uint8_t(length - 1)};
        frame.insert(frame.end(), image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + length));
        while ((frame.size() - 1) % 4 != 0)
            frame.push_back(0xFF);
        frame[0] = std::uint8_t(frame.size() - 2);
        std::uint8_t checksum = 0;
        for (std::uint8_t b : frame)
            checksum ^= b;
        frame.push_back(checksum);
        command(0x31);
        address(base + std::uint32_t(at));
        send(frame.data(), frame.size());
        ack();
    }
    for (std::size_t at = 0; at < image.size(); at += 256) {
        const std::size_t length = std::min<std::size_t>(256, image.size() - at);
        command(0x11);
        address(base + std::uint32_t(at));
        const std::uint8_t count[2] = {std::uint8_t(length - 1), std::uint8_t((length - 1) ^ 0xFF)};
        send(count, 2);
        ack();
        if (take(length) != std::vector<std::uint8_t>(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + length)))
            fail("read-back differs");
    }
    command(0x21); // go
    address(base);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("programmed in %lld ms\n", static_cast<long long>(elapsed.count()));
    return 0;
}
