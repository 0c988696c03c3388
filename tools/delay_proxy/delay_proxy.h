#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

// Forwards TCP connections from a port on 127.0.0.1 to a server, holding each
// direction's data back by half the given round-trip delay: a box office that far from
// its server, on the loopback. Runs in a thread of its own.
class DelayProxy {
public:
    struct Options {
        std::string target_host = "127.0.0.1";
        std::uint16_t target_port = 0;
        // 0 picks a free port.
        std::uint16_t listen_port = 0;
        std::chrono::milliseconds round_trip_delay{0};
        // Connections after this many are accepted but neither forwarded nor answered, as
        // by a wedged pooler; each is closed after `hold_limit` or by release_held().
        int forwarded = std::numeric_limits<int>::max();
        std::chrono::milliseconds hold_limit{30'000};
    };

    explicit DelayProxy(const Options& options);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Bursts of client data that follow a word from the server (or open a connection):
    // one per network round trip the client waits for.
    std::int64_t round_trips() const { return round_trips_; }
    void reset_round_trips() { round_trips_ = 0; }
    // Connections held unanswered so far, and how many of them reached the hold limit.
    int held() const { return held_; }
    int held_past_limit() const { return held_past_limit_; }
    void release_held();

private:
    void run();
    void wake();

    Options options_;
    int listener_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::int64_t> round_trips_{0};
    std::atomic<int> held_{0};
    std::atomic<int> held_past_limit_{0};
    std::atomic<bool> release_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
