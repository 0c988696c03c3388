// A loopback stand-in for a distant server: forwards 127.0.0.1:LISTEN to HOST:PORT with
// the given round-trip delay until interrupted, then prints the round trips it saw.
//   delay_proxy --to PORT [--host HOST] [--listen PORT] [--delay-ms 20]
#include "tools/delay_proxy/delay_proxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopped = 0;

void on_signal(int) { stopped = 1; }

}  // namespace

int main(int argc, char** argv)
{
    DelayProxy::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (!std::strcmp(argv[i], "--to"))
            options.target_port = static_cast<std::uint16_t>(std::atoi(value));
        else if (!std::strcmp(argv[i], "--host"))
            options.target_host = value;
        else if (!std::strcmp(argv[i], "--listen"))
            options.listen_port = static_cast<std::uint16_t>(std::atoi(value));
        else if (!std::strcmp(argv[i], "--delay-ms"))
            options.round_trip_delay = std::chrono::milliseconds(std::atoi(value));
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (options.target_port == 0) {
        std::fprintf(stderr, "usage: %s --to PORT [--host HOST] [--listen PORT] [--delay-ms MS]\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    DelayProxy proxy(options);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(proxy.port()));
    std::fflush(stdout);
    while (!stopped)
        pause();
    std::printf("round trips: %lld\n", static_cast<long long>(proxy.round_trips()));
    return 0;
}
