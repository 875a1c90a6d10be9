// Runs the real program as a child process with its output captured, for end-to-end
// tests: start, read what it printed, wait for its exit with a time limit; a run still
// going when the object goes is killed.
#pragma once

#include <string>
#include <vector>

class ProgramRun {
  public:
    // env entries are "NAME=value" added to (or replacing in) the test's environment;
    // "NAME=" with no value removes NAME.
    // closedStreams: standard descriptors (0, 1, 2) the program starts without; what it
    // would have written to a closed one is not captured. arguments follow the program's
    // name on its command line.
    ProgramRun(const std::string& path, const std::vector<std::string>& env,
               const std::string& workingDir, const std::vector<int>& closedStreams = {},
               const std::vector<std::string>& arguments = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits up to timeoutMs; true when the process ended. exitCode is its code, or
    // 128 + signal when a signal ended it.
    bool waitExit(int timeoutMs, int* exitCode);
    bool running();
    // Everything written to stdout and stderr so far.
    std::string output() const;
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string outputPath_;
};

// The program under test, built beside the tests.
std::string programPath();
// The source tree, which holds texture/.
std::string sourceDir();
