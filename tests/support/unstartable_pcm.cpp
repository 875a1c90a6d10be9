// An ALSA PCM plugin for tests: a capture device that opens, takes its parameters and
// starts, and shows recorded frames, but whose every read fails, as a microphone pulled
// out the moment it records. The capture layer's start reads what a PCM holds, so on this
// device every open succeeds and every start fails. ALSA loads it from a test's own
// configuration ("pcm_type.murmurglow_unstartable { lib ... }"). Needs libasound.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>

namespace {

struct Unstartable {
    snd_pcm_ioplug_t io;
    bool running = false;
};

// What the device claims to have recorded once it runs: a period's worth at 16 kHz.
constexpr snd_pcm_sframes_t shownFrames = 320;

Unstartable* self(snd_pcm_ioplug_t* io) {
    return static_cast<Unstartable*>(io->private_data);
}

int start(snd_pcm_ioplug_t* io) {
    self(io)->running = true;
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    self(io)->running = false;
    return 0;
}

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    return self(io)->running ? shownFrames : 0;
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t*, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t) {
    return -EIO;
}

int closeDevice(snd_pcm_ioplug_t* io) {
    delete self(io);
    return 0;
}

snd_pcm_ioplug_callback_t makeCallbacks() {
    snd_pcm_ioplug_callback_t made{};
    made.start = start;
    made.stop = stop;
    made.pointer = pointer;
    made.transfer = transfer;
    made.close = closeDevice;
    return made;
}
const snd_pcm_ioplug_callback_t callbacks = makeCallbacks();

int constrain(snd_pcm_ioplug_t* io) {
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 24)) <
            0)
        return err;
    return 0;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(murmurglow_unstartable) {
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_CAPTURE)
        return -EINVAL;
    auto* p = new Unstartable;
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "murmurglow unstartable capture";
    p->io.poll_fd = -1;
    p->io.callback = &callbacks;
    p->io.private_data = p;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        delete p;
        return err;
    }
    if ((err = constrain(&p->io)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(murmurglow_unstartable);
}
