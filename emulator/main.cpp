// zvr-emulator: serves the emulator socket protocol for zvr and its tests.
#include "EmulatorServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end belongs to onSignal, the read end goes to server.run; both stay -1 until main
// creates the pipe.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe. The result is dropped: if the non-blocking
// pipe is full, unread bytes are already waiting in it.
void onSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

void usage() {
    std::fprintf(stderr, "usage: zvr-emulator --socket PATH [--attach MODEL[:MODE]]...\n"
                         "  MODEL: tarvik, olrensense, pelago; MODE: normal (default), boot, test\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    std::vector<std::string> attachments;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option without a value after it fails the i + 1 test and ends in usage with status 2.
        // A repeated --socket replaces the path, while each --attach adds an entry.
        if ((arg == "--socket" || arg == "--attach") && i + 1 < argc) {
            (arg == "--socket" ? socketPath : attachments.emplace_back()) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (socketPath.empty()) {
        usage();
        return 2;
    }

    zvremu::EmulatorServer server;
    for (const std::string& attachment : attachments) {
        // Splits at the first colon: "pelago:boot" gives "pelago" and "boot", plain "pelago" an
        // empty mode.
        size_t colon = attachment.find(':');
        std::string word = attachment.substr(0, colon);
        std::string mode = colon == std::string::npos ? "" : attachment.substr(colon + 1);
        std::string error;
        if (!server.attach(word, mode, error)) {
            std::fprintf(stderr, "zvr-emulator: %s\n", error.c_str());
            return 2;
        }
    }

    // Must come before the handlers are installed, or an early signal would write to descriptor -1
    // and be lost.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("zvr-emulator: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Writing to a socket whose peer has closed then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!server.listen(socketPath, error)) {
        std::fprintf(stderr, "zvr-emulator: %s\n", error.c_str());
        return 1;
    }
    // What run returns becomes the exit status.
    return server.run(g_stopPipe[0]);
}
