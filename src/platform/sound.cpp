// The speaker: the Linux console's own beeper, a tone on the ALSA default
// device, the terminal bell, silence, or a WAV file of what would have sounded.
//
// Every tone is switched on, held over a pause on the one thread, and switched
// off; so a backend must start a sound that keeps going by itself and must
// never block. None of them reports anything: where a device is missing the
// choice falls back, in the end to silence.
#include "platform/sound.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#if defined(__linux__)
#include <linux/kd.h>
#endif
#ifdef VANTIRO_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif

#include "platform/fd_io.h"
#include "platform/real_backends.h"
#include "platform/terminal.h"

namespace vantiro::platform {

namespace {

// Square wave sample k of a tone of hz at rate, full amplitude a.
int16_t square(uint64_t k, int hz, int rate, int16_t a) {
  if (hz <= 0) return 0;
  return ((k * 2 * static_cast<uint64_t>(hz) / static_cast<uint64_t>(rate)) & 1) ? static_cast<int16_t>(-a) : a;
}

class SilentSpeaker : public Speaker {
 public:
  void tone_on(int) override {}
  void tone_off() override {}
};

class BellSpeaker : public Speaker {
 public:
  void tone_on(int) override {
    static const uint8_t bel = 0x07;
    if (terminal_out_fd() >= 0) write_all(terminal_out_fd(), &bel, 1);
  }
  void tone_off() override {}
};

class ConsoleSpeaker : public Speaker {
 public:
  // The beeper answers only on a Linux virtual console that lets this user drive it.
  bool open() {
#if defined(__linux__) && defined(KIOCSOUND) && defined(KDGETMODE)
    int fd = terminal_in_fd();
    int mode = 0;
    if (fd < 0 || ioctl(fd, KDGETMODE, &mode) != 0 || ioctl(fd, KIOCSOUND, 0) != 0) return false;
    fd_ = fd;
    return true;
#else
    return false;
#endif
  }
  void close() {
    tone_off();
    fd_ = -1;
  }
  void tone_on(int hz) override {
    if (fd_ < 0) return;
#if defined(__linux__) && defined(KIOCSOUND)
    if (hz <= 0) return tone_off();
    long count = 1193180L / hz;  // the PC timer's input clock over the frequency
    if (count > 0xFFFF) count = 0xFFFF;
    if (count < 1) count = 1;
    set_emergency_tone_fd(fd_);
    ioctl(fd_, KIOCSOUND, count);
#endif
  }
  void tone_off() override {
    if (fd_ < 0) return;
#if defined(__linux__) && defined(KIOCSOUND)
    ioctl(fd_, KIOCSOUND, 0);
    set_emergency_tone_fd(-1);
#endif
  }

 private:
  int fd_ = -1;
};

#ifdef VANTIRO_HAVE_ALSA
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// libasound is loaded when a tone on it is first asked for, the way libsodium is: a station that
// beeps on the console, rings the bell or is silent never maps it.
#define VANTIRO_ALSA_CALLS(X) \
  X(snd_lib_error_set_handler) \
  X(snd_pcm_open)             \
  X(snd_pcm_set_params)       \
  X(snd_pcm_get_params)       \
  X(snd_pcm_drop)             \
  X(snd_pcm_close)            \
  X(snd_pcm_prepare)          \
  X(snd_pcm_writei)           \
  X(snd_pcm_recover)          \
  X(snd_pcm_state)            \
  X(snd_pcm_start)

struct Alsa {
#define X(name) decltype(&::name) name = nullptr;
  VANTIRO_ALSA_CALLS(X)
#undef X
};

// The call table, or nullptr when the library or a call is missing; the first answer holds.
const Alsa* load_alsa() {
  static Alsa calls;
  static int state = 0;  // 0 not tried, 1 loaded, -1 missing
  if (state == 0) {
    state = -1;
    if (void* h = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
      bool all = true;
#define X(name)                                                               \
  calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name)); \
  all = all && calls.name;
      VANTIRO_ALSA_CALLS(X)
#undef X
      if (all)
        state = 1;
      else
        ::dlclose(h);
    }
  }
  return state == 1 ? &calls : nullptr;
}

class AlsaSpeaker : public Speaker {
 public:
  static constexpr unsigned kRate = 22050;
  static constexpr unsigned kLatencyUs = 1000000;  // a second of tone goes out in one write

  bool open() {
    a_ = load_alsa();
    if (!a_) return false;
    a_->snd_lib_error_set_handler(quiet_alsa);
    if (a_->snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (a_->snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, kLatencyUs) < 0 ||
        a_->snd_pcm_get_params(pcm_, &buffer, &period) < 0 || buffer == 0) {
      close();
      return false;
    }
    frames_ = buffer < kMaxFrames ? buffer : kMaxFrames;
    return true;
  }
  void close() {
    if (!pcm_) return;
    a_->snd_pcm_drop(pcm_);
    a_->snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  void tone_on(int hz) override {
    if (!pcm_) return;
    a_->snd_pcm_drop(pcm_);
    if (a_->snd_pcm_prepare(pcm_) < 0 || hz <= 0) return;
    for (snd_pcm_uframes_t k = 0; k < frames_; ++k) samples_[k] = square(k, hz, kRate, 6000);
    snd_pcm_sframes_t w = a_->snd_pcm_writei(pcm_, samples_, frames_);
    if (w < 0 && a_->snd_pcm_recover(pcm_, static_cast<int>(w), 1) == 0) a_->snd_pcm_writei(pcm_, samples_, frames_);
    if (a_->snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) a_->snd_pcm_start(pcm_);
  }
  void tone_off() override {
    if (pcm_) a_->snd_pcm_drop(pcm_);
  }

 private:
  static constexpr snd_pcm_uframes_t kMaxFrames = 2 * kRate;
  const Alsa* a_ = nullptr;
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t frames_ = 0;
  int16_t samples_[kMaxFrames];
};
#endif

class WavSpeaker : public Speaker {
 public:
  void open(const char* path) {
    close();
    std::strncpy(path_, path, sizeof path_ - 1);
    path_[sizeof path_ - 1] = 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
    on_at_ = -1;
    written_ = 0;
  }

  void tone_on(int hz) override {
    if (failed_) return;
    long long now = now_ms();
    if (on_at_ >= 0) finish_tone(now);
    if (fd_ < 0) {
      // The file starts with the first tone: what came before is no part of it.
      fd_ = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        failed_ = true;
        return;
      }
      start_ms_ = now;
      written_ = 0;
      if (!write_header()) return;
    } else {
      write_samples(sample_at(now), 0);
    }
    on_at_ = now;
    tone_start_ = written_;
    hz_ = hz;
  }

  void tone_off() override {
    if (failed_ || on_at_ < 0) return;
    finish_tone(now_ms());
  }

 private:
  static constexpr int16_t kAmplitude = 12000;

  // Sample positions come from the time since the start, never from summed
  // durations, so rounding cannot drift over a long run.
  uint32_t sample_at(long long ms) const {
    long long d = ms - start_ms_;
    return d <= 0 ? 0 : static_cast<uint32_t>(d * kWavRate / 1000);
  }

  void finish_tone(long long now) {
    write_samples(sample_at(now), hz_);
    on_at_ = -1;
    write_header();
  }

  void write_samples(uint32_t until, int hz) {
    uint8_t chunk[1024];
    while (!failed_ && written_ < until) {
      uint32_t n = until - written_;
      if (n > sizeof chunk / 2) n = sizeof chunk / 2;
      for (uint32_t i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>(square(written_ + i - tone_start_, hz, kWavRate, kAmplitude));
        chunk[2 * i] = static_cast<uint8_t>(v & 0xFF);
        chunk[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (!write_all(fd_, chunk, 2 * n)) fail();
      written_ += n;
    }
  }

  bool write_header() {
    uint32_t data = written_ * 2;
    uint8_t h[44];
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
      h[at] = static_cast<uint8_t>(v & 0xFF);
      h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, kWavRate);
    put32(28, kWavRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, data);
    if (pwrite(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
      fail();
      return false;
    }
    if (lseek(fd_, 0, SEEK_END) < 0) fail();
    return !failed_;
  }

  void fail() {
    failed_ = true;
    on_at_ = -1;
  }

  char path_[4096] = {};
  int fd_ = -1;
  bool failed_ = false;
  long long start_ms_ = 0;
  long long on_at_ = -1;  // the running tone started then, or -1
  int hz_ = 0;
  uint32_t written_ = 0;      // samples in the file
  uint32_t tone_start_ = 0;   // first sample of the running tone
};

SilentSpeaker silent;
BellSpeaker bell;
ConsoleSpeaker console_speaker;
WavSpeaker wav;
#ifdef VANTIRO_HAVE_ALSA
AlsaSpeaker alsa;
#endif

bool open_alsa() {
#ifdef VANTIRO_HAVE_ALSA
  return alsa.open();
#else
  return false;
#endif
}

Speaker* alsa_speaker() {
#ifdef VANTIRO_HAVE_ALSA
  return &alsa;
#else
  return &silent;
#endif
}

void close_all() {
  console_speaker.close();
  wav.close();
#ifdef VANTIRO_HAVE_ALSA
  alsa.close();
#endif
}

}  // namespace

SoundChoice parse_sound_setting(const char* value) {
  if (!value || !*value || strcasecmp(value, "auto") == 0) return {SoundKind::automatic, nullptr};
  if (strcasecmp(value, "console") == 0) return {SoundKind::console, nullptr};
  if (strcasecmp(value, "alsa") == 0) return {SoundKind::alsa, nullptr};
  if (strcasecmp(value, "bell") == 0) return {SoundKind::bell, nullptr};
  if (strcasecmp(value, "off") == 0) return {SoundKind::off, nullptr};
  if (strncasecmp(value, "wav:", 4) == 0 && value[4]) return {SoundKind::wav, value + 4};
  return {SoundKind::automatic, nullptr};
}

Speaker* open_sound(SoundChoice choice) {
  close_all();
  switch (choice.kind) {
    case SoundKind::off:
      return &silent;
    case SoundKind::bell:
      return &bell;
    case SoundKind::wav:
      wav.open(choice.path);
      return &wav;
    case SoundKind::console:
      return console_speaker.open() ? static_cast<Speaker*>(&console_speaker) : &silent;
    case SoundKind::alsa:
      return open_alsa() ? alsa_speaker() : &silent;
    case SoundKind::automatic:
      break;
  }
  if (console_speaker.open()) return &console_speaker;
  if (open_alsa()) return alsa_speaker();
  return &bell;
}

Speaker* sound_from(const std::string& setting) { return open_sound(parse_sound_setting(setting.c_str())); }

}  // namespace vantiro::platform
