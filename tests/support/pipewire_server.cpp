// The private PipeWire: a session bus, pipewire and wireplumber per fixture, each with
// the fixture's runtime folder, home and configuration, and ended with the test process
// at the latest.
#include "tests/support/pipewire_server.h"

#include "tests/support/sound_server_support.h"

#include <alsa/asoundlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Returns an empty string when the file is missing or empty; unavailable relies on this.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where tools/fetch-pipewire-alsa.sh unpacked the plugin in the build tree.
std::string pluginFolder() {
    return MURMURGLOW_PIPEWIRE_ALSA_DIR;
}

// Splits PATH at ':', falls back to /usr/bin:/bin when it is unset, skips empty entries, and
// accepts the first directory holding an executable of that name.
bool onPath(const char* tool) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The loopback's two ends: a mono sink, and the source that plays what reaches it.
std::string loopbackArgs(const char* indent) {
    // The indent is repeated before each of the two lines so they sit inside the module's args in
    // the configuration.
    std::string i = indent;
    return i + "capture.props = { node.name = \"" + PipewireServer::sinkName() +
           "\" media.class = \"Audio/Sink\" audio.position = [ MONO ] }\n" + i +
           "playback.props = { node.name = \"" + PipewireServer::sourceName() +
           "\" media.class = \"Audio/Source\" audio.position = [ MONO ] }\n";
}

} // namespace

// An empty result means the server can run. Otherwise it names the first problem found: a missing
// or empty plugin status, a status other than "ok", or the first tool not found on PATH.
std::string PipewireServer::unavailable() {
    std::string status = firstLine(pluginFolder() + "/status");
    if (status.empty())
        return "the pipewire-alsa plugin was not unpacked into " + pluginFolder() +
               " (the build runs tools/fetch-pipewire-alsa.sh)";
    if (status != "ok")
        return "the pipewire-alsa plugin is missing: " + status;
    for (const char* tool : {"pipewire", "wireplumber", "pw-cli", "pw-play", "pw-metadata",
                             "pw-loopback", "dbus-daemon"})
        if (!onPath(tool))
            return std::string(tool) + " is not installed (run tools/install-deps.sh --test)";
    return {};
}

// Throws the reason when the server cannot run. Everything lives under one fresh mkdtemp folder
// with 0700 subfolders. The loopback module in the configuration makes pipewire create the sink
// and source itself when it starts. The session bus is started here and waited for up to 20 s.
// With startNow false, pipewire waits for start().
PipewireServer::PipewireServer(bool startNow) {
    std::string why = unavailable();
    if (!why.empty())
        throw std::runtime_error(why);
    char pattern[] = "/tmp/murmurglow-pipewire-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const char* sub : {"/run", "/home", "/config", "/config/pipewire",
                            "/config/pipewire/pipewire.conf.d", "/config/wireplumber"})
        mkdir((dir_ + sub).c_str(), 0700);
    // A long graph cycle leaves each node tens of milliseconds of slack, so a busy machine
    // running other suites does not make the player skip and break the clip it plays.
    writeFile(dir_ + "/config/pipewire/pipewire.conf.d/50-murmurglow-microphone.conf",
              "context.properties = {\n"
              "    default.clock.quantum = 4096\n"
              "    default.clock.min-quantum = 4096\n"
              "    default.clock.max-quantum = 4096\n"
              "}\n"
              "context.modules = [\n"
              "    { name = libpipewire-module-loopback\n"
              "        args = {\n"
              "            node.description = \"murmurglow microphone\"\n" +
                  loopbackArgs("            ") +
                  "        }\n"
                  "    }\n"
                  "]\n");
    std::string plugin = firstLine(pluginFolder() + "/plugin");
    // Without a '/' in the path, rfind gives npos and the whole string is kept.
    std::string folder = plugin.substr(0, plugin.rfind('/'));
    // Read after the system's configuration, so "default" is this server whatever the
    // system routes it to; the plugin's own files are named by their unpacked paths.
    writeFile(dir_ + "/asound.conf",
              "pcm_type.pipewire { lib \"" + plugin +
                  "\" }\n"
                  "ctl_type.pipewire { lib \"" +
                  folder +
                  "/libasound_module_ctl_pipewire.so\" }\n"
                  "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }\n"
                  "ctl.!default { type pipewire }\n");
    std::string bus = dir_ + "/bus";
    busPid_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
              environmentWith(clientEnv()), dir_ + "/dbus.log", dir_);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // A bus daemon that has exited is reaped and reported with its log, rather than being polled
    // until the deadline.
    while (!acceptsConnections(bus)) {
        int status = 0;
        if (waitpid(busPid_, &status, WNOHANG) == busPid_) {
            busPid_ = -1;
            throw std::runtime_error("dbus-daemon did not start:\n" + readFile(dir_ + "/dbus.log"));
        }
        if (Clock::now() >= deadline)
            throw std::runtime_error("dbus-daemon did not open its socket");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (startNow)
        start();
}

// The pipewire processes end first, then the bus; errors in removing the folder are ignored.
PipewireServer::~PipewireServer() {
    kill();
    endProcess(busPid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// SIGCONT first lets a process stopped by pause act on the signal. If it has not exited within
// 5000 ms, it is killed and waited for. pid is set to -1, so a second call does nothing, and so
// does any pid <= 0.
void PipewireServer::endProcess(int& pid, int signal) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT);
    ::kill(pid, signal);
    int status = 0;
    if (!reapChildStatus(pid, 5000, &status)) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// Does nothing if pipewire is still running. Any session manager or pw-loopback left over is
// killed first. The same 20 s deadline covers both pipewire's socket and wireplumber naming the
// default source. acceptingSince_ records when the socket first accepted connections.
void PipewireServer::start() {
    if (running())
        return;
    // A session manager left from before would hold the old connection's state.
    endProcess(sessionPid_, SIGKILL);
    endProcess(loopbackPid_, SIGKILL);
    std::vector<std::string> env = environmentWith(clientEnv());
    pid_ = spawn({"pipewire"}, env, dir_ + "/pipewire.log", dir_);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!acceptsConnections(dir_ + "/run/pipewire-0")) {
        int status = 0;
        // pipewire exiting before its socket opens is reported at once, with the logs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pipewire did not start:\n" + log());
        }
        if (Clock::now() >= deadline) {
            kill();
            throw std::runtime_error("pipewire did not open its socket:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    acceptingSince_ = Clock::now();
    sessionPid_ = spawn({"wireplumber"}, env, dir_ + "/wireplumber.log", dir_);
    waitForDefaultSource(deadline);
}

// The session manager names the default source once it has taken the graph over; only
// then are new streams linked.
void PipewireServer::waitForDefaultSource(Clock::time_point deadline) {
    std::string out = dir_ + "/metadata.out";
    for (;;) {
        int tool = spawn({"pw-metadata", "-n", "default", "0", "default.audio.source"},
                         environmentWith(clientEnv()), out, dir_, true);
        int status = 0;
        if (!reapChildStatus(tool, 5000, &status)) {
            ::kill(tool, SIGKILL);
            waitpid(tool, &status, 0);
        }
        if (readFile(out).find(std::string("\"") + sourceName() + "\"") != std::string::npos)
            return;
        if (Clock::now() >= deadline)
            throw std::runtime_error(std::string("wireplumber did not make ") + sourceName() +
                                     " the default source:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// All three get SIGKILL; the bus is left running, so start can bring pipewire up on it again.
void PipewireServer::kill() {
    endProcess(loopbackPid_, SIGKILL);
    endProcess(pid_, SIGKILL);
    endProcess(sessionPid_, SIGKILL);
}

// Only the pipewire process is paused; endProcess sends SIGCONT, so a paused server can still be
// ended.
void PipewireServer::pause() {
    pauseProcess(pid_);
}

void PipewireServer::resume() {
    resumeProcess(pid_);
}

bool PipewireServer::running() {
    return stillRunning(pid_);
}

// Lists the nodes into nodes.out and looks for the source's node.name; a pw-cli run that hangs is
// killed after 5 s.
bool PipewireServer::sourceExists() const {
    std::string out = dir_ + "/nodes.out";
    int tool = spawn({"pw-cli", "ls", "Node"}, environmentWith(clientEnv()), out, dir_, true);
    int status = 0;
    if (!reapChildStatus(tool, 5000, &status)) {
        ::kill(tool, SIGKILL);
        waitpid(tool, &status, 0);
    }
    return readFile(out).find(std::string("node.name = \"") + sourceName() + "\"") !=
           std::string::npos;
}

// Throws if pw-cli does not return within 5 s, then polls every 20 ms, for up to 10 s, until the
// node is gone.
void PipewireServer::destroySource() {
    int tool = spawn({"pw-cli", "destroy", sourceName()}, environmentWith(clientEnv()),
                     dir_ + "/pw-cli.log", dir_);
    int status = 0;
    if (!reapChildStatus(tool, 5000, &status)) {
        ::kill(tool, SIGKILL);
        waitpid(tool, &status, 0);
        throw std::runtime_error("pw-cli destroy did not return");
    }
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sourceExists()) {
        if (Clock::now() >= deadline)
            throw std::runtime_error(std::string(sourceName()) + " outlived pw-cli destroy:\n" +
                                     readFile(dir_ + "/pw-cli.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Any earlier pw-loopback is ended first, so at most one runs. The new one uses the same node
// names as the configured loopback, and the call waits up to 20 s for its source to become the
// default. Its pid is kept so that kill and start end it.
void PipewireServer::addSource() {
    endProcess(loopbackPid_, SIGKILL);
    loopbackPid_ = spawn(
        {"pw-loopback", "--capture-props",
         std::string("node.name=") + sinkName() + " media.class=Audio/Sink audio.position=[MONO]",
         "--playback-props",
         std::string("node.name=") + sourceName() +
             " media.class=Audio/Source audio.position=[MONO]"},
        environmentWith(clientEnv()), dir_ + "/pw-loopback.log", dir_);
    waitForDefaultSource(Clock::now() + std::chrono::seconds(20));
}

// ALSA reads the system's alsa.conf and then the fixture's asound.conf, whose !default entries
// take over. The runtime, configuration, state and home folders and the bus all lie inside dir_,
// so this fixture's clients and servers only meet each other.
std::vector<std::string> PipewireServer::clientEnv() const {
    return {
        "ALSA_CONFIG_PATH=" + std::string(snd_config_topdir()) + "/alsa.conf:" + dir_ +
            "/asound.conf",
        "XDG_RUNTIME_DIR=" + dir_ + "/run",
        "PIPEWIRE_RUNTIME_DIR=" + dir_ + "/run",
        "PIPEWIRE_REMOTE=",
        "PIPEWIRE_CONFIG_DIR=",
        "XDG_CONFIG_HOME=" + dir_ + "/config",
        "XDG_STATE_HOME=" + dir_ + "/home/.local/state",
        "HOME=" + dir_ + "/home",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus",
        "PULSE_SERVER=",
    };
}

// Puts the same variables into the test process's own environment, so in-process ALSA clients
// reach this server.
void PipewireServer::exportClientEnv() const {
    exportEnvironment(clientEnv());
}

// pw-play targets the loopback's sink, whose audio comes out of the source. The call returns once
// the player is spawned, without waiting for it to finish.
std::unique_ptr<PipewireServer::Playback> PipewireServer::play(const std::string& path) const {
    return std::make_unique<Playback>(
        spawn({"pw-play", std::string("--target=") + sinkName(), path},
              environmentWith(clientEnv()), dir_ + "/pw-play.log", dir_));
}

// Both logs together, used in the errors thrown while waiting for the server.
std::string PipewireServer::log() const {
    return "pipewire:\n" + readFile(dir_ + "/pipewire.log") + "wireplumber:\n" +
           readFile(dir_ + "/wireplumber.log");
}
