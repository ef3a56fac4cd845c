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
    // Stops at want bytes, or when nothing more arrives within timeout.
    Bytes Receive(std::size_t want, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Sends and receives want bytes.
    Bytes Ask(const Bytes& request, std::size_t want,
              std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Whether the line reports a hang-up (the far end went away).
    bool HungUp(std::chrono::milliseconds timeout);
    void Close();

  private:
    int FFd = -1;
};

} // namespace simtest
