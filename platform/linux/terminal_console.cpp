// Console backend for a Linux terminal or redirected standard output: the screen cleared
// by the ANSI sequence, each block written whole under one lock.
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Home, clear the screen, clear the scroll-back: the old status leaves no trace above.
const char kClearScreen[] = "\033[H\033[2J\033[3J";

std::mutex consoleMutex;

// A reader that has gone away must not end the program: SIGPIPE is held back on this
// thread for the write and a pending one is taken before the mask is restored.
void writeAll(int fd, const std::string& text) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);

    bool brokenPipe = false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            brokenPipe = n < 0 && errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }

    if (brokenPipe && !alreadyPending) {
        const timespec noWait{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void terminalShowBlock(const std::string& block) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    // Whatever else went through stdio must come out before this block, not after it.
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO))
        writeAll(STDOUT_FILENO, kClearScreen + block);
    else
        writeAll(STDOUT_FILENO, block);
}

} // namespace

const ConsoleBackend terminalConsoleBackend = {
    .name = "terminal",
    .showBlock = terminalShowBlock,
};
