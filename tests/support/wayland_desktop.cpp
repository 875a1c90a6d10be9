/*
 * Starts a headless Wayland compositor (mutter or weston) with XWayland for tests, waits until it
 * offers an X display, and later takes it down and clears its leftovers. The constructor forks a
 * supervisor that leads its own process group and runs the compositor inside it, so that one group
 * signal reaches the compositor and everything it started. The constructor then polls the
 * compositor's log, the X lock files in /tmp and, for mutter, its authority file until a display
 * is usable or the time runs out. The destructor asks the supervisor to end the group and removes
 * the lock files and sockets whose owner is gone, then the runtime folder. The supervisor process
 * group is also what killXServer and the lock scan match against.
 */
#include "tests/support/wayland_desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/wait.h"

namespace {

// Any value other than Mutter gives weston; mutter runs under dbus-run-session so that it gets a
// session bus of its own.
std::vector<std::string> commandOf(Compositor compositor, const std::string& waylandName) {
    if (compositor == Compositor::Mutter)
        return {"dbus-run-session", "--",
                "mutter",           "--wayland",
                "--headless",       "--virtual-monitor",
                "1280x720",         "--wayland-display",
                waylandName};
    return {"weston",
            "--no-config",
            "--backend=headless-backend.so",
            "--use-pixman",
            "--xwayland",
            "--width=1920",
            "--height=1080",
            "--socket=" + waylandName};
}

// The process group of a process; -1 when it has gone.
int processGroupOf(int pid) {
    // A process that has gone leaves the stream empty, so no ')' is found and -1 comes back.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are read
    // after the last ')': state, parent, then group.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    int parent = 0, group = -1;
    fields >> state >> parent >> group;
    return group;
}

// Whether a process has ended; one that has died but whose parent has not yet reaped it
// counts as ended.
bool processEnded(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    // No readable stat means the process no longer exists.
    if (close == std::string::npos)
        return true;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    return state == "Z" || state == "X";
}

// Empty when the process has gone.
std::string commandNameOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The X display numbers whose lock files name a process of the group.
std::vector<int> displaysLockedBy(int group) {
    std::vector<int> numbers;
    DIR* dir = opendir("/tmp");
    if (dir == nullptr)
        return numbers;
    while (dirent* entry = readdir(dir)) {
        int number = -1;
        char tail[8] = {};
        // The pattern needs both the number and at least one character after "-loc", so ".X0-lock"
        // gives 0; other names in /tmp are skipped.
        if (std::sscanf(entry->d_name, ".X%d-loc%1s", &number, tail) != 2 || number < 0)
            continue;
        std::ifstream in(std::string("/tmp/") + entry->d_name);
        int pid = 0;
        // The lock file holds the pid of the server; only servers in the given group count.
        if (in >> pid && pid > 0 && processGroupOf(pid) == group)
            numbers.push_back(number);
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The X display number the compositor's log says it took; -1 before it says so.
int announcedDisplay(Compositor compositor, const std::string& log) {
    const std::string announcement = compositor == Compositor::Mutter
                                         ? "Using public X11 display :"
                                         : "xserver listening on display :";
    // The last announcement wins, in case the log names more than one.
    size_t at = log.rfind(announcement);
    if (at == std::string::npos)
        return -1;
    int number = -1;
    if (std::sscanf(log.c_str() + at + announcement.size(), "%d", &number) != 1)
        return -1;
    return number;
}

// Runs in the forked child: leads a process group, starts the compositor in it, and
// takes the whole group down when told to (or when the test binary goes), or once the
// compositor has ended by itself. Only system calls after the fork.
[[noreturn]] void superviseCompositor(char** argv, char** env, int logFd) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    // Blocked before the fork so that an early SIGCHLD or SIGTERM stays pending for sigwait
    // instead of being lost or acting at once.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    pid_t compositor = fork();
    if (compositor == 0) {
        // The blocked mask would survive exec, so the compositor gets its signals back first.
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // execvpe returns only on failure; the message then reaches the log through the redirected
        // stderr.
        execvpe(argv[0], argv, env);
        const char message[] = "cannot run the compositor: it is not installed\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        int status = 0;
        if (signal == SIGCHLD) {
            // A SIGCHLD that is not the compositor ending is ignored.
            if (waitpid(compositor, &status, WNOHANG) != compositor)
                continue;
            // Said in the log, for a test that finds its desktop gone.
            char line[64] = "== the compositor ended by itself: ";
            // "signal " and "status " are both 7 bytes; 35 + 7 + at most 11 digits + newline stays
            // under 64.
            size_t length = std::strlen(line);
            const char* how = WIFSIGNALED(status) ? "signal " : "status ";
            std::memcpy(line + length, how, 7);
            length += 7;
            int number = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
            char digits[12];
            int count = 0;
            do {
                // Digits come out least significant first and are copied back in reverse: 139
                // gives "931", written as "139".
                digits[count++] = static_cast<char>('0' + number % 10);
                number /= 10;
            } while (number > 0 && count < 11);
            while (count > 0)
                line[length++] = digits[--count];
            line[length++] = '\n';
            (void)!write(logFd, line, length);
        }
        if (signal == SIGTERM) {
            // The supervisor is in the group too, but SIGTERM is blocked here, so it only stays
            // pending.
            kill(-getpgrp(), SIGTERM);
            // Up to 5000 ms, checked every 20 ms, for the compositor to end by itself before the
            // group is killed.
            for (int waited = 0; waited < 5000; waited += 20) {
                if (waitpid(compositor, nullptr, WNOHANG) == compositor)
                    break;
                timespec pause{0, 20 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        // What the compositor started (XWayland, a bus, helpers) goes with it.
        kill(-getpgrp(), SIGKILL);
        _exit(0);
    }
}

} // namespace

const char* compositorName(Compositor compositor) {
    return compositor == Compositor::Mutter ? "mutter" : "weston";
}

WaylandDesktop::WaylandDesktop(Compositor compositor, int timeoutMs) {
    // mkdtemp fills in the X's and creates the folder with mode 0700.
    char pattern[] = "/tmp/murmurglow-wayland-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        failure_ = "no runtime folder";
        return;
    }
    runtimeDir_ = pattern;
    waylandName_ = "wayland-murmurglow";
    logPath_ = runtimeDir_ + "/compositor.log";
    std::string home = runtimeDir_ + "/home";
    mkdir(home.c_str(), 0700);

    std::vector<std::string> args = commandOf(compositor, waylandName_);
    std::vector<char*> argv;
    // The pointers point into args and envStrings, which stay alive in both processes across the
    // fork and up to execvpe.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The compositor's environment: the test's, without another desktop's display or
    // configuration, with a runtime folder and a home of its own.
    std::vector<std::string> envStrings;
    extern char** environ;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // The prefix test drops XDG_CONFIG_HOME, XDG_CONFIG_DIRS and any other XDG_CONFIG name.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" ||
            name == "HOME" || name == "XDG_RUNTIME_DIR" || name.rfind("XDG_CONFIG", 0) == 0 ||
            name == "XDG_CACHE_HOME" || name == "XDG_DATA_HOME" ||
            name == "DBUS_SESSION_BUS_ADDRESS")
            continue;
        envStrings.push_back(entry);
    }
    envStrings.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    envStrings.push_back("HOME=" + home);
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    // O_CLOEXEC closes this descriptor at exec; the copies made by dup2 onto stdout and stderr
    // stay open.
    int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t parent = getpid();
    supervisor_ = fork();
    if (supervisor_ == 0) {
        setpgid(0, 0);
        // If the test binary dies, the supervisor gets SIGTERM and tears the group down.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would ever come.
        if (getppid() != parent)
            _exit(125);
        superviseCompositor(argv.data(), env.data(), logFd);
    }
    close(logFd);
    // Both sides set the group, so that it exists whichever runs first.
    setpgid(supervisor_, supervisor_);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The supervisor exits once the compositor has ended, so this means the compositor stopped
        // before offering a display.
        if (!compositorRunning()) {
            unavailable_ = true;
            failure_ =
                std::string(compositorName(compositor)) + " cannot start here; it said:\n" + log();
            return;
        }
        std::vector<int> numbers = displaysLockedBy(supervisor_);
        std::string authority;
        if (compositor == Compositor::Mutter) {
            DIR* dir = opendir(runtimeDir_.c_str());
            while (dir != nullptr && authority.empty())
                if (dirent* entry = readdir(dir)) {
                    // The 21 bytes are the length of the prefix; mutter adds a suffix to the name.
                    if (std::strncmp(entry->d_name, ".mutter-Xwaylandauth.", 21) == 0)
                        authority = runtimeDir_ + "/" + entry->d_name;
                } else {
                    break;
                }
            if (dir != nullptr)
                closedir(dir);
        }
        // The display is the one the compositor names once it has bound it: weston locks
        // each number it tries before it binds, so a lock of ours can name for a moment a
        // display that another server holds.
        int number = announcedDisplay(compositor, log());
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        struct stat info;
        // The display counts as ready only with a number in the log and an existing socket, and,
        // for mutter, an authority file.
        if (number >= 0 && stat(socket.c_str(), &info) == 0 &&
            (compositor != Compositor::Mutter || !authority.empty())) {
            display_ = ":" + std::to_string(number);
            // The announced number is kept too, so that the destructor cleans it up even if its
            // lock was not seen.
            if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                numbers.push_back(number);
            lockedDisplays_ = numbers;
            authority_ = authority;
            return;
        }
        // Polls every 20 ms until the deadline.
        sleepMs(20);
    }
    failure_ = std::string(compositorName(compositor)) + " offered no X display in " +
               std::to_string(timeoutMs) + " ms; it said:\n" + log();
}

WaylandDesktop::~WaylandDesktop() {
    if (supervisor_ > 0) {
        // Locks are collected before the group is killed: afterwards their pids no longer resolve
        // to this group.
        std::vector<int> numbers = lockedDisplays_;
        for (int number : displaysLockedBy(supervisor_))
            if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                numbers.push_back(number);
        kill(supervisor_, SIGTERM);
        // A supervisor that was already reaped cannot be waited for again.
        bool ended = reaped_;
        // Up to 8000 ms, longer than the supervisor's own 5000 ms grace for the compositor.
        for (int waited = 0; waited < 8000 && !ended; waited += 20) {
            ended = waitpid(supervisor_, nullptr, WNOHANG) == supervisor_;
            if (!ended)
                sleepMs(20);
        }
        if (!ended) {
            kill(-supervisor_, SIGKILL);
            waitpid(supervisor_, nullptr, 0);
        }
        // A compositor that was killed, or that ended with its XWayland, leaves its
        // displays' locks and sockets behind.
        for (int number : numbers) {
            std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            std::ifstream in(lock);
            int pid = 0;
            if (!(in >> pid) || pid <= 0)
                continue;
            for (int waited = 0; waited < 2000 && !processEnded(pid); waited += 20)
                sleepMs(20);
            // Only a lock whose owner has ended is removed, so a lock now held by a live server
            // stays.
            if (processEnded(pid)) {
                unlink(lock.c_str());
                unlink(("/tmp/.X11-unix/X" + std::to_string(number)).c_str());
            }
        }
    }
    // Runs even when startup failed, as long as the folder was created.
    if (!runtimeDir_.empty())
        std::system(("rm -rf '" + runtimeDir_ + "'").c_str());
}

bool WaylandDesktop::compositorRunning() {
    // reaped_ records the one waitpid that reports the exit; a later waitpid would not report it
    // again.
    if (supervisor_ > 0 && !reaped_ && waitpid(supervisor_, nullptr, WNOHANG) == supervisor_)
        reaped_ = true;
    return supervisor_ > 0 && !reaped_;
}

// Meant for a child process of the test, pointing it at this desktop.
std::vector<std::string> WaylandDesktop::environment() const {
    return {"DISPLAY=" + display_, "XAUTHORITY=" + authority_, "XDG_RUNTIME_DIR=" + runtimeDir_,
            "WAYLAND_DISPLAY=" + waylandName_};
}

// Changes the test process's own environment; with no authority file, any inherited XAUTHORITY is
// removed.
void WaylandDesktop::exportAuthority() const {
    if (authority_.empty())
        unsetenv("XAUTHORITY");
    else
        setenv("XAUTHORITY", authority_.c_str(), 1);
}

// Kills each Xwayland process of the supervisor's group; true when at least one kill succeeded.
bool WaylandDesktop::killXServer() {
    DIR* dir = opendir("/proc");
    bool killed = false;
    while (dir != nullptr)
        if (dirent* entry = readdir(dir)) {
            int pid = std::atoi(entry->d_name);
            if (pid > 0 && processGroupOf(pid) == supervisor_ && commandNameOf(pid) == "Xwayland")
                killed = kill(pid, SIGKILL) == 0 || killed;
        } else {
            break;
        }
    if (dir != nullptr)
        closedir(dir);
    return killed;
}

// Reads the whole log each call, so its text grows as the compositor writes.
std::string WaylandDesktop::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
