/*
 * Answers HTTP requests from the latest snapshot that Publish left in FStatus. Publish swaps a
 * shared pointer under FLock; a route handler copies that pointer under the same lock and formats
 * the page, JSON or metrics after letting it go. Start sets the server up and binds on the
 * caller's thread, then accepts on FThread until Stop ends the loop and joins it. Accepted
 * connections pass through TBoundedPool, whose overflow runs on the accepting thread with
 * tTurnedAway set, which the pre-routing handler turns into a 503.
 */
#include "flash/StatusServer.h"

#include "flash/Json.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <vector>

namespace korvo::flash {

namespace {

// Set on the accepting thread while it serves a connection that found no room in the pool itself:
// the connection is answered "busy" and closed, and its request is never routed.
thread_local bool tTurnedAway = false;

// A fixed pool of threads with a bounded wait. A connection that finds no room is answered "busy"
// on the accepting thread (no longer than its request takes to read, kStatusReadTimeoutS at
// most), so that nothing queues without bound.
class TBoundedPool final : public httplib::TaskQueue {
  public:
    // The threads start in the body, when the lock, the condition and the queue that Serve uses
    // are already constructed.
    TBoundedPool(int threads, std::size_t waiting) : FWaiting(waiting) {
        for (int i = 0; i < threads; ++i)
            FThreads.emplace_back([this] { Serve(); });
    }
    ~TBoundedPool() override { shutdown(); }

    // FQueue holds only connections that no thread has taken yet. With 4 threads busy and 16
    // connections waiting, the 21st finds no room and runs on the calling thread.
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(FLock);
            if (!FStop && FQueue.size() < FWaiting) {
                FQueue.push_back(std::move(fn));
                FReady.notify_one();
                return;
            }
        }
        // FLock is released by now, so the pool goes on taking work while fn runs here. The flag
        // is per thread and leaves the pool's own requests alone; it is cleared afterwards because
        // this thread goes on accepting.
        tTurnedAway = true;
        fn();
        tTurnedAway = false;
    }

    void shutdown() override {
        {
            // Set under the lock, so that a thread between testing its condition and going to
            // sleep can't miss the wake-up.
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FReady.notify_all();
        for (std::thread& thread : FThreads)
            if (thread.joinable())
                thread.join();
    }

  private:
    void Serve() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(FLock);
                FReady.wait(lock, [this] { return FStop || !FQueue.empty(); });
                // Empty here means stopping. Connections still queued at a shutdown are served
                // before the threads end.
                if (FQueue.empty())
                    return;
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            fn();
        }
    }

    const std::size_t FWaiting;
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<std::function<void()>> FQueue;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

void Send(httplib::Response& response, const std::string& body, const char* type) {
    response.set_content(body, type);
}

} // namespace

class TStatusServer::TServer final : public httplib::Server {};

TStatusServer::TStatusServer() : FServer(std::make_unique<TServer>()) {
    // An empty snapshot, so that a request before the first Publish has something to dereference.
    FStatus = std::make_shared<const TStationStatus>();
}

TStatusServer::~TStatusServer() {
    Stop();
}

bool TStatusServer::Start(const std::string& host, int port, std::string& error) {
    TServer& server = *FServer;
    // The library takes ownership of the pool and deletes it.
    server.new_task_queue = [] { return new TBoundedPool(kStatusThreads, kStatusWaiting); };
    server.set_payload_max_length(kStatusMaxBody);
    // A connection's first request is waited for as long as any read (the library's keep-alive
    // wait).
    server.set_keep_alive_timeout(kStatusReadTimeoutS);
    server.set_read_timeout(kStatusReadTimeoutS);
    server.set_write_timeout(kStatusWriteTimeoutS);
    server.set_keep_alive_max_count(kStatusRequestsPerConnection);
    server.set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"Content-Security-Policy", "default-src 'none'; script-src 'self'; connect-src 'self'; "
                                     "style-src 'unsafe-inline'; frame-ancestors 'none'"}});
    // Runs before the routes are looked up; Handled ends the request here, so a turned-away
    // connection formats no snapshot.
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& response) {
        if (!tTurnedAway)
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 503;
        response.set_header("Connection", "close");
        response.set_header("Retry-After", "1");
        Send(response, "busy\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The returned pointer keeps its snapshot alive while a handler formats it, even if Publish
    // replaces it meanwhile.
    const auto snapshot = [this] {
        std::lock_guard lock(FLock);
        return FStatus;
    };
    server.Get("/", [snapshot](const httplib::Request&, httplib::Response& response) {
        Send(response, StatusHtml(*snapshot()), "text/html; charset=utf-8");
    });
    server.Get("/status.js", [](const httplib::Request&, httplib::Response& response) {
        Send(response, StatusScript(), "text/javascript; charset=utf-8");
    });
    server.Get("/status.json", [snapshot](const httplib::Request&, httplib::Response& response) {
        Send(response, StatusJson(*snapshot()), "application/json");
    });
    server.Get("/metrics", [snapshot](const httplib::Request&, httplib::Response& response) {
        Send(response, StatusMetrics(*snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Nothing changes the station: every other method is refused.
    const auto refuse = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        Send(response, "read-only\n", "text/plain; charset=utf-8");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    server.Options(".*", refuse);
    // Binding before the thread starts lets Start report a failure to its caller; FThread then
    // stays unjoinable and Stop does nothing.
    if (!server.bind_to_port(host, port)) {
        error = "cannot serve the status on " + VisibleText(host) + ":" + std::to_string(port) +
                " (the address is not this computer's, or the port is taken)";
        return false;
    }
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    return true;
}

void TStatusServer::Stop() {
    if (!FThread.joinable())
        return;
    FServer->stop();
    FThread.join();
}

void TStatusServer::Publish(const TStationStatus& status) {
    // Copied before locking, so that handlers wait only for the pointer swap.
    auto copy = std::make_shared<const TStationStatus>(status);
    std::lock_guard lock(FLock);
    FStatus = std::move(copy);
}

} // namespace korvo::flash
