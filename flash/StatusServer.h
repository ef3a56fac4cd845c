// watch --status: the station's status over HTTP, read-only. The station publishes a snapshot each
// turn (main thread); the server's own threads answer GET requests from the latest one: the page
// at /, its script at /status.js, JSON at /status.json and Prometheus text at /metrics. Nothing
// it serves changes the station. Connections and request sizes are bounded, so that a flood of
// clients costs the station threads and memory it can spare, and nothing more.
#pragma once

#include "flash/StatusPage.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvo::flash {

// Requests served at once, and connections that may wait for them; more are closed at once.
inline constexpr int kStatusThreads = 4;
inline constexpr int kStatusWaiting = 16;
// The largest request body taken (the server takes none; a client that sends one is refused).
inline constexpr std::size_t kStatusMaxBody = 1024;
// How long a connection may take to send its request (a client on the line's network sends it at
// once); one that finds no room holds the accepting thread no longer than this.
inline constexpr int kStatusReadTimeoutS = 1;
inline constexpr int kStatusWriteTimeoutS = 5;
// One request a connection, so that an open browser tab holds no thread between its requests.
inline constexpr int kStatusRequestsPerConnection = 1;

class TStatusServer {
  public:
    TStatusServer();
    ~TStatusServer(); // Stop()s
    TStatusServer(const TStatusServer&) = delete;
    TStatusServer& operator=(const TStatusServer&) = delete;

    // Binds host:port and starts serving; false, with the reason, when it cannot.
    bool Start(const std::string& host, int port, std::string& error);
    void Stop();
    // Main thread: the snapshot the next requests are answered from.
    void Publish(const TStationStatus& status);

  private:
    class TServer;
    std::unique_ptr<TServer> FServer;
    std::thread FThread;
    mutable std::mutex FLock;
    std::shared_ptr<const TStationStatus> FStatus; // under FLock
};

} // namespace korvo::flash
