/*
 * Builds the frames the simulator's tests send and carries them over one raw file descriptor. A
 * record passes through RecordBody, which closes it with its checksum, and then Request, which
 * puts the header in front and scrambles the rest. Client holds the descriptor from its
 * constructor until Close or its destructor, and its exchanges are built from Send and Receive.
 */
#include "tests/sim/SimTestUtil.h"

#include "tests/support/Pty.h"

#include "tools/UTools.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace simtest {

const Bytes kIdentifyProbe = {0xFF, 0xFF, 0x00, 0x80, 0x7E};
const Bytes kEnterLoader = {0xFF, 0xFF, 0x02, 0x0E, 0x0E};
const Bytes kChallenge1234 = {0xEE, 0xEE, 0x00, 0x12, 0x34, 0xE0, 0x1F, 0xEB};
const Bytes kChallenge1234Answer = {0xEE, 0xEE, 0x00, 0x89, 0xE1, 0x70, 0x9A, 0xFD};

Bytes Request(std::uint16_t key, const Bytes& plain) {
    TBlock block{};
    const Bytes head = {0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(key >> 8),
                        static_cast<std::uint8_t>(key)};
    std::copy(head.begin(), head.end(), block.begin());
    std::copy(plain.begin(), plain.end(), block.begin() + 5);
    // Scramble gets the index of the last payload byte, not a length: one plain byte gives 5, and
    // a frame of last + 1 = 6 bytes.
    const auto last = static_cast<std::int32_t>(4 + plain.size());
    Scramble(block, block, 5, last, key);
    return Bytes(block.begin(), block.begin() + last + 1);
}

Bytes RecordBody(std::uint8_t command, std::uint16_t address, const Bytes& data) {
    // The count is a single byte, so 256 data bytes go out with count 0.
    Bytes body = {command, static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    // The checksum byte is already in place as 0 when ByteSum runs over the whole body.
    body.push_back(0);
    body.back() = ByteSum(body.data(), static_cast<std::uint16_t>(body.size()));
    return body;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Client::Client(const std::string& path) {
    FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FFd < 0)
        throw std::runtime_error("cannot open " + path);
    termios tio{};
    tcgetattr(FFd, &tio);
    // Without raw mode the terminal could echo or translate bytes of the binary frames.
    cfmakeraw(&tio);
    tcsetattr(FFd, TCSANOW, &tio);
}

Client::~Client() {
    Close();
}

void Client::Close() {
    if (FFd >= 0)
        close(FFd);
    // Makes a second Close, or the destructor after Close, do nothing.
    FFd = -1;
}

void Client::Send(const Bytes& bytes) {
    testsupport::WriteAll(FFd, bytes);
}

Bytes Client::Receive(std::size_t want, std::chrono::milliseconds timeout) {
    return testsupport::ReadUpTo(FFd, want, timeout);
}

Bytes Client::Ask(const Bytes& request, std::size_t want, std::chrono::milliseconds timeout) {
    Send(request);
    return Receive(want, timeout);
}

Bytes Client::AskAnswer(const Bytes& request, std::size_t least, std::size_t most) {
    constexpr auto kQuiet = std::chrono::milliseconds(150);
    Bytes got = Ask(request, least);
    // An answer shorter than least skips the loop and is returned as it is.
    while (got.size() >= least && got.size() < most) {
        const Bytes more = Receive(most - got.size(), kQuiet);
        if (more.empty())
            break;
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

bool Client::HungUp(std::chrono::milliseconds timeout) {
    pollfd fd{FFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    if (fd.revents & (POLLHUP | POLLERR))
        return true;
    // Readable can mean data or end of file, and only a read tells; a false result may have
    // consumed one byte.
    std::uint8_t byte;
    return read(FFd, &byte, 1) <= 0;
}

} // namespace simtest
