// Ending the helper processes a test starts (servers, desktop programs, the program
// under test, sound players) without waiting for them for ever. Needs POSIX.
#pragma once

#include <sys/types.h>

// Waits up to timeoutMs for the child to end and reaps it; true when it has ended.
bool reapChild(pid_t pid, int timeoutMs);

// Sends firstSignal, and SIGKILL when the child has not ended after graceMs; each wait is
// bounded. A child stuck past even SIGKILL is left behind rather than holding the test.
void endChild(pid_t pid, int firstSignal, int graceMs);

// Waits up to timeoutMs for the child to end, keeping its status; true when it has ended.
bool reapChildStatus(pid_t pid, int timeoutMs, int* status);

// A clip being played into a sound server's sink by its player tool; a player still
// running when this goes is killed.
class Playback {
  public:
    explicit Playback(int pid) : pid_(pid) {}
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;
    // Waits up to timeoutMs; true when the player finished and succeeded.
    bool wait(int timeoutMs);

  private:
    int pid_;
    bool reaped_ = false;
    bool succeeded_ = false;
};
