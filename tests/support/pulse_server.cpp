// The private PulseAudio: one daemon per fixture, started with no default script, its
// own runtime directory and home, and ended with the test process at the latest.
#include "tests/support/pulse_server.h"

#include "tests/support/sound_server_support.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

// ALSA unloads the plugins that no PCM uses whenever it reads its configuration again, as
// the capture backend does while opens fail. ThreadSanitizer ends the process when a
// library named in a called_from_lib suppression (tests/tsan.supp) goes away, so a process
// that records from this server keeps ALSA's pulse plugin, and with it libpulse, loaded.
void keepPulsePluginLoaded() {
    Dl_info alsa{};
    if (dladdr(reinterpret_cast<void*>(&snd_pcm_open), &alsa) == 0 || alsa.dli_fname == nullptr)
        return;
    std::string plugins =
        std::filesystem::path(alsa.dli_fname).parent_path().string() + "/alsa-lib";
    dlopen((plugins + "/libasound_module_pcm_pulse.so").c_str(), RTLD_NOW | RTLD_NODELETE);
}

} // namespace

PulseServer::PulseServer(bool startNow) {
    char pattern[] = "/tmp/murmurglow-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    mkdir((dir_ + "/run").c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    // The sink records at the capture format, so what is played arrives unconverted. The
    // socket comes last: once it accepts connections, sink and defaults are in place.
    writeFile(dir_ + "/server.pa",
              std::string("load-module module-null-sink sink_name=") + sinkName() +
                  " rate=16000 channels=1 format=s16le norewinds=1\n"
                  "set-default-sink " +
                  sinkName() + "\nset-default-source " + sinkName() +
                  ".monitor\n"
                  "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                  dir_ + "/native\n");
    // No client may start a daemon of its own when this one is down. Sound goes over the
    // socket rather than shared memory, on both sides: PulseAudio 16 has been seen to abort
    // on its memfd block accounting (an "n_imported > 0" assertion) as clients came and went
    // on a loaded machine.
    writeFile(dir_ + "/client.conf",
              "autospawn = no\nenable-shm = no\ncookie-file = " + dir_ + "/cookie\n");
    // Read after the system's configuration: "default" is this server even where the
    // system's own rule picks PulseAudio only while one is running.
    writeFile(dir_ + "/asound.conf", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    if (startNow) {
        // No destructor runs for a constructor that throws.
        try {
            start();
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            throw;
        }
    }
}

PulseServer::~PulseServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PulseServer::start() {
    if (running())
        return;
    std::vector<std::string> env = environmentWith({
        "HOME=" + dir_ + "/home",
        "XDG_RUNTIME_DIR=" + dir_ + "/run",
        "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
        "DISPLAY=",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus",
        "PULSE_SERVER=",
    });
    pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                  dir_ + "/server.pa", "--use-pid-file=no", "--system=no", "--realtime=no",
                  "--disable-shm=yes", "--high-priority=no", "--log-target=stderr"},
                 env, dir_ + "/server.log", dir_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!acceptsConnections(dir_ + "/native")) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio did not start (is the pulseaudio package "
                                     "installed?):\n" +
                                     log());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();
            throw std::runtime_error("pulseaudio did not open its socket:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    acceptingSince_ = std::chrono::steady_clock::now();
    // An idle null sink renders in blocks of up to two seconds, and a new recording gets
    // nothing until the next block. A low-latency recorder kept on the monitor makes it
    // render every few milliseconds; the server is ready once that recorder gets data.
    std::string keepAwake = dir_ + "/keep-awake.u8";
    std::remove(keepAwake.c_str());
    keepAwakePid_ =
        spawn({"parecord", "--raw", "--rate=1000", "--channels=1", "--format=u8",
               "--latency-msec=5", std::string("--device=") + sinkName() + ".monitor", keepAwake},
              environmentWith(clientEnv()), dir_ + "/parecord.log", dir_);
    while (!std::filesystem::exists(keepAwake) || std::filesystem::file_size(keepAwake) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();
            throw std::runtime_error("the null sink's monitor delivers nothing:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PulseServer::endKeepAwake() {
    if (keepAwakePid_ <= 0)
        return;
    ::kill(keepAwakePid_, SIGKILL);
    waitpid(keepAwakePid_, nullptr, 0);
    keepAwakePid_ = -1;
}

void PulseServer::stop() {
    endKeepAwake();
    if (pid_ <= 0)
        return;
    // A server a test paused and never resumed (a failed assertion in between) would hold
    // SIGTERM, and its socket, until the grace period ran out.
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!reapChildStatus(pid_, 5000, &status)) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// SIGKILL ends a paused server too: it needs no SIGCONT.
void PulseServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    endKeepAwake();
}

void PulseServer::pause() {
    pauseProcess(pid_);
}

void PulseServer::resume() {
    resumeProcess(pid_);
}

bool PulseServer::running() {
    return stillRunning(pid_);
}

std::vector<std::string> PulseServer::clientEnv(AlsaDefault alsa) const {
    // "NAME=" with no value: the system's configuration alone.
    std::string alsaConfig = "ALSA_CONFIG_PATH=";
    if (alsa == AlsaDefault::thisServer)
        alsaConfig += std::string(snd_config_topdir()) + "/alsa.conf:" + dir_ + "/asound.conf";
    return {
        "PULSE_SERVER=unix:" + dir_ + "/native",
        "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf",
        "PULSE_COOKIE=" + dir_ + "/cookie",
        alsaConfig,
        "HOME=" + dir_ + "/home",
        "XDG_RUNTIME_DIR=" + dir_ + "/run",
        "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
    };
}

void PulseServer::exportClientEnv(AlsaDefault alsa) const {
    keepPulsePluginLoaded();
    exportEnvironment(clientEnv(alsa));
}

std::unique_ptr<PulseServer::Playback> PulseServer::play(const std::string& path) const {
    std::vector<std::string> args = {"paplay", std::string("--device=") + sinkName()};
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".raw") == 0)
        args.insert(args.end(), {"--raw", "--rate=16000", "--channels=1", "--format=s16le"});
    args.push_back(path);
    return std::make_unique<Playback>(
        spawn(args, environmentWith(clientEnv()), dir_ + "/paplay.log", dir_));
}

std::string PulseServer::log() const {
    return readFile(dir_ + "/server.log");
}
