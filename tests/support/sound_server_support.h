// What the private sound servers share for running their daemons and tools: files in the
// server's folder, the environment a child gets, children started with their output in
// a log, and whether a socket accepts connections. Only the servers' own sources include
// it. Needs POSIX.
#pragma once

#include <string>
#include <vector>

// Writes text to path; throws std::runtime_error when it cannot.
void writeFile(const std::string& path, const std::string& text);
// The file's text, empty when it cannot be read.
std::string readFile(const std::string& path);

// The current environment with entries replaced or added; "NAME=" removes NAME.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);
// Puts "NAME=value" entries into this process's environment; "NAME=" unsets NAME.
void exportEnvironment(const std::vector<std::string>& entries);

// Forks and execs a tool with its output appended to logPath (truncated first when
// asked). The child is killed with the test process, so no daemon outlives a crashed
// test; SIGKILL ends one that the test had paused as well, where SIGTERM would wait for a
// SIGCONT that never comes. Throws std::runtime_error when it cannot fork.
int spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& logPath,
          const std::string& workingDir, bool truncate = false);

// SIGSTOP and SIGCONT for a daemon of ours; nothing for a pid of 0 or less.
void pauseProcess(int pid);
void resumeProcess(int pid);
// Whether the daemon still runs; one that has ended is reaped and its pid set to -1.
bool stillRunning(int& pid);

// True when a client can connect to the Unix socket at socketPath.
bool acceptsConnections(const std::string& socketPath);
