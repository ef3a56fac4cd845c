// Helpers for the simulator's tests: requests as the utility builds them, and a client on the
// device end of the simulator's pseudo-terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// EE EE 00 kH kL and the plain payload scrambled from key.
Bytes Request(std::uint16_t key, const Bytes& plain);
// A record body: command, address, count, data and the checksum over them.
Bytes RecordBody(std::uint8_t command, std::uint16_t address, const Bytes& data);
Bytes Concat(Bytes a, const Bytes& b);

extern const Bytes kIdentifyProbe;
extern const Bytes kEnterLoader;
extern const Bytes kChallenge1234; // the challenge with key 1234
extern const Bytes kChallenge1234Answer;

// Opens the device end as the utility would: raw, no controlling terminal.
class Client {
  public:
    explicit Client(const std::string& path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const Bytes& bytes);
    // Stops at want bytes, or when timeout has passed. A short timeout suits only a check that
    // nothing comes: an answer may be late on a busy machine.
    Bytes Receive(std::size_t want, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends and receives want bytes.
    Bytes Ask(const Bytes& request, std::size_t want,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends, waits as long as a busy machine needs for least bytes, then takes what else comes
    // up to most bytes until the line has been quiet a while: an answer whose length is not
    // known to the byte, or one that must carry nothing more.
    Bytes AskAnswer(const Bytes& request, std::size_t least, std::size_t most);
    // Whether the line reports a hang-up (the far end went away).
    bool HungUp(std::chrono::milliseconds timeout);
    void Close();

  private:
    int FFd = -1;
};

} // namespace simtest
