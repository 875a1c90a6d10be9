// The private sound servers' process and file helpers. Needs POSIX.
#include "tests/support/sound_server_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// The pointers point into strings, so they hold only while that vector lives unchanged; spawn
// keeps args and env alive through exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The stream's state after the write catches both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        // The name keeps its '=', so "PATH=" removes PATH but not PATHEXT; every matching entry
        // goes, and a change of just "NAME=" adds nothing back.
        std::string name = change.substr(0, change.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        if (change.size() > name.size())
            env.push_back(change);
    }
    return env;
}

void exportEnvironment(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        size_t eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        // Nothing after the '=' means unset, matching environmentWith's rule.
        if (eq + 1 == entry.size())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

int spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& logPath,
          const std::string& workingDir, bool truncate) {
    // Both arrays are built before fork, so the child only has to open, dup and exec.
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Same check as in ProgramRun: a parent gone before prctl means no death signal, so the
        // child quits rather than run unwatched.
        if (getppid() != parent)
            _exit(126);
        // Appending keeps earlier runs' output in the same log, as start and restart reuse one
        // file.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0600);
        int devnull = open("/dev/null", O_RDONLY);
        if (log < 0 || devnull < 0 || chdir(workingDir.c_str()) != 0)
            _exit(126);
        dup2(devnull, 0);
        dup2(log, 1);
        dup2(log, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void pauseProcess(int pid) {
    if (pid > 0)
        kill(pid, SIGSTOP);
}

void resumeProcess(int pid) {
    if (pid > 0)
        kill(pid, SIGCONT);
}

// Taken by reference so the caller's pid becomes -1 once reaped, and later calls return false
// without another waitpid.
bool stillRunning(int& pid) {
    if (pid <= 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        pid = -1;
    return pid > 0;
}

bool acceptsConnections(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // connect succeeds only while a server listens, so a socket file left behind by a dead daemon
    // counts as not accepting.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}
