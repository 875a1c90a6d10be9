// Ending the helper processes a test starts (servers, desktop programs, the program
// under test) without waiting for them for ever. Needs POSIX.
#pragma once

#include <sys/types.h>

// Waits up to timeoutMs for the child to end and reaps it; true when it has ended.
bool reapChild(pid_t pid, int timeoutMs);

// Sends firstSignal, and SIGKILL when the child has not ended after graceMs; each wait is
// bounded. A child stuck past even SIGKILL is left behind rather than holding the test.
void endChild(pid_t pid, int firstSignal, int graceMs);
