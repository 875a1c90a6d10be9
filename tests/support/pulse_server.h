// A private user-space PulseAudio for tests on machines without a sound card: a null sink
// whose monitor is the default source, so what a test plays into the sink is what ALSA's
// "default" PCM records. Needs pulseaudio, pulseaudio-utils and libasound2-plugins.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class PulseServer {
  public:
    // Makes a private directory (runtime dir, home, socket, configs) and starts the server
    // unless told not to; throws std::runtime_error when it does not come up.
    explicit PulseServer(bool startNow = true);
    // Stops the server (a paused one too) and removes the directory, also after a failed
    // assertion; a constructor that throws removes it as well.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server (again) on the same socket; nothing when it runs already.
    void start();
    // Continues the server should it be paused, asks it to end and waits for it, killing
    // it after a grace period.
    void stop();
    // Ends the server at once, the way a crash would, leaving clients connected to nothing.
    void kill();
    // Stops and continues the daemon (SIGSTOP, SIGCONT): it keeps its clients' connections
    // but answers none of them meanwhile.
    void pause();
    void resume();
    bool running();

    // How ALSA's "default" reaches the server: always, or by the system's own rule, which
    // routes it there only if the server runs when ALSA reads its configuration.
    enum class AlsaDefault { thisServer, systemRule };
    // "NAME=value" entries that point a client at this server: ALSA's "default" PCM through
    // the pulse plugin, libpulse tools, with a private home so nothing touches the user's.
    // Pass them to ProgramRun for a child process.
    std::vector<std::string> clientEnv(AlsaDefault alsa = AlsaDefault::thisServer) const;
    // Puts clientEnv() into this process's environment and keeps ALSA's pulse plugin loaded
    // for the rest of the process. ALSA reads its configuration once, so call this before
    // the first ALSA use in the process.
    void exportClientEnv(AlsaDefault alsa = AlsaDefault::thisServer) const;

    const std::string& directory() const { return dir_; }
    // When the last start saw the socket accept its first connection.
    std::chrono::steady_clock::time_point acceptingSince() const { return acceptingSince_; }
    // The daemon's process id while it runs, -1 otherwise.
    int pid() const { return pid_; }
    static const char* sinkName() { return "murmurglow_null"; }

    // A clip being played into the sink by paplay.
    using Playback = ::Playback;
    // Plays a WAV file, or raw 16 kHz mono S16_LE samples when the name ends in ".raw".
    std::unique_ptr<Playback> play(const std::string& path) const;

    // What the server logged, for failure messages.
    std::string log() const;

  private:
    void endKeepAwake();

    std::string dir_;
    int pid_ = -1;
    int keepAwakePid_ = -1;
    std::chrono::steady_clock::time_point acceptingSince_{};
};
