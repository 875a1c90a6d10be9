/*
 * Forks the program with stdout and stderr both going to a fresh temporary file, stdin from
 * /dev/null, the given environment changes applied in the child alone, and the given working
 * directory. waitExit polls waitpid without blocking until the child is reaped or the deadline
 * passes, and keeps the raw status so later calls report the same code; running() is waitExit with
 * no wait. output() rereads the file on each call, so it shows whatever has been written so far.
 * The destructor ends a child that was never reaped, then unlinks the file.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

extern char** environ;

ProgramRun::ProgramRun(const std::string& path, const std::vector<std::string>& env,
                       const std::string& workingDir, const std::vector<int>& closedStreams,
                       const std::vector<std::string>& arguments) {
    // mkstemp replaces the X's and opens the file; the path is kept because output() and the
    // destructor need it after fd is closed.
    char pattern[] = "/tmp/murmurglow-run-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    outputPath_ = pattern;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies (a crash, ctest's time limit) must not leave the program running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Should the parent have died before prctl, no death signal would ever come; the child has
        // been reparented by then, so getppid differs and it quits with 125.
        if (getppid() != parent)
            _exit(125);
        // Both streams share one descriptor and so one file offset, so their writes interleave in
        // order instead of overwriting each other.
        dup2(fd, 1);
        dup2(fd, 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        close(devnull);
        close(fd);
        for (int stream : closedStreams)
            close(stream);
        for (const std::string& entry : env) {
            size_t eq = entry.find('=');
            std::string name = entry.substr(0, eq);
            std::string value = entry.substr(eq + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(workingDir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes the path as given, with no PATH search; 127 below means exec failed, 126
        // above that chdir did.
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The child holds its own copy of the file, so the parent's can go.
    close(fd);
}

ProgramRun::~ProgramRun() {
    if (pid_ > 0 && !reaped_)
        endChild(pid_, SIGKILL, 0);
    unlink(outputPath_.c_str());
}

bool ProgramRun::waitExit(int timeoutMs, int* exitCode) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reaped_) {
        // WNOHANG returns 0 while the child runs; status_ outlives the loop, so a reaped child
        // keeps reporting its code, e.g. SIGKILL (9) gives 128 + 9 = 137.
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return true;
}

// With a timeout of 0 the deadline is already reached, so exactly one waitpid is tried.
bool ProgramRun::running() {
    return !waitExit(0, nullptr);
}

std::string ProgramRun::output() const {
    std::ifstream in(outputPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string programPath() {
    return MURMURGLOW_PROGRAM;
}

std::string sourceDir() {
    return MURMURGLOW_SOURCE_DIR;
}
