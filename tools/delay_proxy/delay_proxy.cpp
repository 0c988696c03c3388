#include "tools/delay_proxy/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void make_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    // Nagle's algorithm could hold small writes back and add to the configured delay. On the wake
    // pipe this call fails harmlessly; only O_NONBLOCK matters there.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connect_to(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Data read from one side, due at the other side at a given time.
struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t written = 0;
};

// One way through a link. The opposite direction holds the same two descriptors swapped, so run()
// closes just the `from` end of each.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> queue;
    bool ended = false;    // the sender closed its side
    bool shut = false;     // passed on to the receiver once the queue was empty
};

// Ends normally only when both directions are shut, so a client that closes its sending side can
// still receive the rest of the reply. A failure ends it at once and drops queued data.
struct Link {
    Link(int client, int server) : up{client, server, {}}, down{server, client, {}} {}
    Direction up;
    Direction down;
    bool client_spoke_last = false;
    bool failed = false;
    bool done() const { return failed || (up.shut && down.shut); }
};

struct Held {
    int fd;
    Clock::time_point since;
};

}  // namespace

DelayProxy::DelayProxy(const Options& options) : options_(options)
{
    // Not handed to programs that a test starts meanwhile (a pooler), which would keep the port.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.listen_port);
    socklen_t length = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 64) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        close(listener_);
        throw std::runtime_error("the delay proxy cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    make_nonblocking(listener_);
    make_nonblocking(wake_pipe_[0]);
    thread_ = std::thread([this] { run(); });
}

DelayProxy::~DelayProxy()
{
    // The loop must have ended before the descriptors it polls are closed, hence the join first;
    // the wake spares waiting for the poll to time out.
    stop_ = true;
    wake();
    thread_.join();
    close(listener_);
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
}

void DelayProxy::release_held()
{
    release_ = true;
    wake();
}

void DelayProxy::wake()
{
    const char byte = 0;
    [[maybe_unused]] const auto ignored = write(wake_pipe_[1], &byte, 1);
}

void DelayProxy::run()
{
    const auto one_way = options_.round_trip_delay / 2;
    std::list<Link> links;
    std::vector<Held> held;
    int accepted = 0;

    // Reads what one side sent and queues it for the other; false at its end or failure.
    const auto take = [&](Link& link, Direction& direction) {
        char buffer[65536];
        const ssize_t n = read(direction.from, buffer, sizeof buffer);
        if (n > 0) {
            const bool from_client = &direction == &link.up;
            if (from_client && !link.client_spoke_last)
                ++round_trips_;
            link.client_spoke_last = from_client;
            direction.queue.push_back({Clock::now() + one_way, std::vector<char>(buffer, buffer + n)});
        } else if (n == 0) {
            direction.ended = true;
        } else if (errno != EAGAIN && errno != EINTR) {
            link.failed = true;
        }
    };
    // Writes what is due; shuts the receiver's side once the sender's end has gone through.
    const auto give = [&](Link& link, Direction& direction) {
        while (!direction.queue.empty() && direction.queue.front().due <= Clock::now()) {
            Chunk& chunk = direction.queue.front();
            const ssize_t n = write(direction.to, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written);
            if (n < 0) {
                link.failed = errno != EAGAIN && errno != EINTR;
                return;
            }
            chunk.written += static_cast<std::size_t>(n);
            if (chunk.written < chunk.bytes.size())
                return;
            direction.queue.pop_front();
        }
        if (direction.ended && direction.queue.empty() && !direction.shut) {
            shutdown(direction.to, SHUT_WR);
            direction.shut = true;
        }
    };

    while (!stop_) {
        std::vector<pollfd> fds{{wake_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::pair<Link*, Direction*>> owners;
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (Link& link : links) {
            for (Direction* direction : {&link.up, &link.down}) {
                if (!direction->ended) {
                    fds.push_back({direction->from, POLLIN, 0});
                    owners.emplace_back(&link, direction);
                }
                if (!direction->queue.empty()) {
                    const Chunk& front = direction->queue.front();
                    if (front.due <= Clock::now()) {
                        fds.push_back({direction->to, POLLOUT, 0});
                        owners.emplace_back(&link, direction);
                    }
                    next = std::min(next, front.due);
                }
            }
        }
        for (const Held& h : held)
            next = std::min(next, h.since + options_.hold_limit);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));

        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            for (int client; (client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                if (accepted++ >= options_.forwarded) {
                    held.push_back({client, Clock::now()});
                    ++held_;
                    continue;
                }
                const int server = connect_to(options_.target_host, options_.target_port);
                if (server < 0) {
                    close(client);
                    continue;
                }
                make_nonblocking(client);
                make_nonblocking(server);
                links.emplace_back(client, server);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            auto [link, direction] = owners[i - 2];
            if ((fds[i].events & POLLIN) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                take(*link, *direction);
        }
        for (Link& link : links)
            for (Direction* direction : {&link.up, &link.down})
                if (!link.failed)
                    give(link, *direction);
        for (auto it = links.begin(); it != links.end();) {
            if (it->done()) {
                close(it->up.from);
                close(it->down.from);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
        const bool release_all = release_.exchange(false);
        std::erase_if(held, [&](const Held& h) {
            const bool past_limit = Clock::now() >= h.since + options_.hold_limit;
            if (!release_all && !past_limit)
                return false;
            if (past_limit && !release_all)
                ++held_past_limit_;
            close(h.fd);
            return true;
        });
    }
    for (Link& link : links) {
        close(link.up.from);
        close(link.down.from);
    }
    for (const Held& h : held)
        close(h.fd);
}
