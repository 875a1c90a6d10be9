/*
 * Polls waitpid with WNOHANG every 5 ms against a steady-clock deadline, so no wait on a child can
 * hold a test for ever. endChild signals first and escalates to SIGKILL through reapChild.
 * reapChildStatus keeps the exit status for Playback, which reaps its player once and remembers
 * whether it exited with code 0.
 */
#include "tests/support/child_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

bool reapChild(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR, such as a child already reaped, counts as ended; 0 means
        // still running.
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void endChild(pid_t pid, int firstSignal, int graceMs) {
    // Sending to pid 0 or -1 would signal the whole process group or every process.
    if (pid <= 0)
        return;
    if (firstSignal != SIGKILL) {
        kill(pid, firstSignal);
        if (reapChild(pid, graceMs))
            return;
    }
    kill(pid, SIGKILL);
    // SIGKILL ends anything not held in the kernel; this only bounds a stuck exit.
    reapChild(pid, 5000);
}

bool reapChildStatus(pid_t pid, int timeoutMs, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Playback::~Playback() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Playback::wait(int timeoutMs) {
    if (!reaped_) {
        int status = 0;
        if (!reapChildStatus(pid_, timeoutMs, &status))
            return false;
        reaped_ = true;
        succeeded_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded_;
}
