// A private PipeWire for tests on machines without a sound card: pipewire and wireplumber
// on a session bus, runtime folder and configuration of their own, with a loopback whose
// sink plays into the default source, so what a test plays into the sink is what ALSA's
// "default" PCM records through the pipewire-alsa plugin. Needs pipewire, pipewire-bin,
// wireplumber and dbus (tools/install-deps.sh --test) and the plugin unpacked into the
// build tree (tools/fetch-pipewire-alsa.sh), since its package conflicts with pulseaudio.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class PipewireServer {
  public:
    // Why the private server cannot run on this machine (the plugin was not unpacked, a
    // package is missing), or empty when it can.
    static std::string unavailable();

    // Makes a private directory and starts the bus, and the server unless told not to;
    // throws std::runtime_error when something does not come up.
    explicit PipewireServer(bool startNow = true);
    // Ends every process it started and removes the directory.
    ~PipewireServer();
    PipewireServer(const PipewireServer&) = delete;
    PipewireServer& operator=(const PipewireServer&) = delete;

    // Starts pipewire and wireplumber (again) and waits until the microphone is the
    // default source; nothing when they run already.
    void start();
    // Ends both at once, the way a crash would.
    void kill();
    // Stops and continues pipewire (SIGSTOP, SIGCONT).
    void pause();
    void resume();
    bool running();

    // Destroys the microphone source, as an unplugged device goes, and waits until it is
    // gone. The loopback that made it goes with it.
    void destroySource();
    // Makes a new microphone (a loopback of its own, run by pw-loopback) with the same
    // names and waits until it is the default source.
    void addSource();

    // "NAME=value" entries that point a client at this server: ALSA's "default" PCM through
    // the unpacked plugin, the PipeWire tools, a private home. Pass them to ProgramRun.
    std::vector<std::string> clientEnv() const;
    // Puts clientEnv() into this process's environment; call before the first ALSA use.
    void exportClientEnv() const;

    const std::string& directory() const { return dir_; }
    // When the last start saw the socket accept its first connection.
    std::chrono::steady_clock::time_point acceptingSince() const { return acceptingSince_; }
    int pid() const { return pid_; }
    static const char* sinkName() { return "murmurglow_speaker"; }
    static const char* sourceName() { return "murmurglow_microphone"; }

    // A clip being played into the sink by pw-play.
    using Playback = ::Playback;
    // Plays a WAV file.
    std::unique_ptr<Playback> play(const std::string& path) const;

    // What the servers logged, for failure messages.
    std::string log() const;

  private:
    void waitForDefaultSource(std::chrono::steady_clock::time_point deadline);
    bool sourceExists() const;
    void endProcess(int& pid, int signal);

    std::string dir_;
    int busPid_ = -1;
    int pid_ = -1;
    int sessionPid_ = -1;
    int loopbackPid_ = -1;
    std::chrono::steady_clock::time_point acceptingSince_{};
};
