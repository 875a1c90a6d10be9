// Catches what the program writes to standard output (descriptor 1) for the length of a
// test: into a file, into a terminal (a pseudo-terminal the test reads), into a pipe
// that a thread drains, or into a pipe whose reader has gone.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

class ConsoleCapture {
  public:
    enum Kind { File, Terminal, Pipe, ClosedPipe };

    explicit ConsoleCapture(Kind kind = File) : kind_(kind) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int target = -1;
        if (kind == File) {
            char pattern[] = "/tmp/murmurglow-console-XXXXXX";
            readFd_ = mkstemp(pattern);
            unlink(pattern);
            target = dup(readFd_);
        } else if (kind == Terminal) {
            readFd_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (readFd_ < 0 || grantpt(readFd_) != 0 || unlockpt(readFd_) != 0)
                throw std::runtime_error("no pseudo-terminal");
            target = open(ptsname(readFd_), O_RDWR | O_NOCTTY);
            termios raw{};
            tcgetattr(target, &raw);
            cfmakeraw(&raw); // bytes pass unchanged, no newline translation
            tcsetattr(target, TCSANOW, &raw);
        } else {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0)
                throw std::runtime_error("no pipe");
            target = fds[1];
            if (kind == Pipe) {
                readFd_ = fds[0];
                reader_ = std::thread([this] {
                    char buffer[4096];
                    ssize_t n;
                    while ((n = read(readFd_, buffer, sizeof buffer)) > 0)
                        piped_.append(buffer, static_cast<size_t>(n));
                });
            } else {
                close(fds[0]);
            }
        }
        if (target < 0)
            throw std::runtime_error("cannot redirect standard output");
        dup2(target, STDOUT_FILENO);
        close(target);
    }

    ~ConsoleCapture() {
        restore();
        if (reader_.joinable())
            reader_.join();
        if (readFd_ >= 0)
            close(readFd_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Restores standard output and returns everything written meanwhile.
    std::string finish() {
        std::fflush(stdout);
        std::string text;
        if (kind_ == File) {
            lseek(readFd_, 0, SEEK_SET);
            char buffer[4096];
            ssize_t n;
            while ((n = read(readFd_, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(n));
        } else if (kind_ == Terminal) {
            // The terminal hands bytes on asynchronously: read until it has been quiet.
            char buffer[4096];
            pollfd p{readFd_, POLLIN, 0};
            while (poll(&p, 1, 300) > 0) {
                ssize_t n = read(readFd_, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<size_t>(n));
            }
        }
        restore();
        if (reader_.joinable()) {
            reader_.join(); // ends at end of file, once standard output has let go of the pipe
            text = piped_;
        }
        return text;
    }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

    Kind kind_;
    int saved_ = -1;
    int readFd_ = -1;
    std::thread reader_;
    std::string piped_;
};
