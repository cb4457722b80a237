/*
 * Checks the speaker that writes tones to a WAV file, and how the sound setting is turned into a
 * choice of output. The tests play tones and pauses on a virtual clock, then read the file back
 * with parse and cut it with runs into stretches of tone and silence. The length of a stretch
 * gives its duration and its sign changes give the frequency. The fixture installs the test
 * doubles before the WAV speaker, because the speaker has to replace the one that comes with them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/real_backends.h"
#include "platform/sound.h"
#include "platform/test_doubles.h"
#include "temp_dir.h"

using namespace vantiro::platform;

namespace {

struct Wav {
  bool valid = false;
  int rate = 0, channels = 0, bits = 0;
  std::vector<int16_t> samples;
};

// Builds the value from the highest byte down, since WAV stores the lowest byte first. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended. For 16-bit fields the callers
// mask the result with 0xFFFF, which drops the two bytes of the next field.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A plain 44-byte-header PCM file whose sizes agree with its length.
Wav parse(const std::string& f) {
  Wav w;
  // The size test comes first so that the header reads that follow stay inside the string. compare
  // returns nonzero on a mismatch, and every early return leaves valid false.
  if (f.size() < 44 || f.compare(0, 4, "RIFF") || f.compare(8, 8, "WAVEfmt ") || f.compare(36, 4, "data"))
    return w;
  // The RIFF size leaves out its own 8 leading bytes and the data size leaves out the 44-byte
  // header. Format 1 is uncompressed PCM.
  if (le32(f, 4) != f.size() - 8 || le32(f, 40) != f.size() - 44 || (le32(f, 20) & 0xFFFF) != 1) return w;
  w.channels = le32(f, 22) & 0xFFFF;
  w.rate = static_cast<int>(le32(f, 24));
  w.bits = le32(f, 34) & 0xFFFF;
  for (size_t i = 44; i + 1 < f.size(); i += 2)
    w.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(f[i]) | static_cast<uint8_t>(f[i + 1]) << 8));
  w.valid = true;
  return w;
}

struct Stretch {
  size_t from, count;  // samples
  bool sound;
  int crossings;
};

// The file cut into stretches of tone and of silence.
std::vector<Stretch> runs(const std::vector<int16_t>& s) {
  std::vector<Stretch> out;
  for (size_t i = 0; i < s.size();) {
    // A sample of exactly 0 counts as silence, so a zero inside a tone would split it into several
    // stretches.
    bool sound = s[i] != 0;
    size_t j = i;
    int crossings = 0;
    while (j < s.size() && (s[j] != 0) == sound) {
      // The test j > i skips the first sample of a stretch, so the edge where it begins is not
      // counted as a crossing.
      if (j > i && (s[j] < 0) != (s[j - 1] < 0)) ++crossings;
      ++j;
    }
    out.push_back(Stretch{i, j - i, sound, crossings});
    i = j;
  }
  return out;
}

class WavSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doubles = &install_doubles();
    doubles->clock.now = 5000;  // the file must not count the time before its first tone
    speaker = open_sound(SoundChoice{SoundKind::wav, "tones.wav"});
    install(nullptr, nullptr, nullptr, nullptr, speaker);
  }
  void TearDown() override { open_sound(SoundChoice{SoundKind::off, nullptr}); }
  Wav file() const { return parse(dir.read("tones.wav")); }

  vantiro::testing::TempDir dir;
  Doubles* doubles = nullptr;
  Speaker* speaker = nullptr;
};

}  // namespace

TEST_F(WavSpeakerTest, NoFileBeforeTheFirstTone) {
  pause(300);
  EXPECT_FALSE(dir.exists("tones.wav"));
  tone_off();
  EXPECT_FALSE(dir.exists("tones.wav"));
}

TEST_F(WavSpeakerTest, ToneAndGapKeepTheirDurationsAndFrequencies) {
  // The result beep, then the error double tone.
  tone_on(1000);
  pause(100);
  tone_off();
  Wav after_first = file();
  ASSERT_TRUE(after_first.valid);  // complete after every tone
  // 800 samples for 100 ms correspond to 8000 samples a second.
  EXPECT_EQ(after_first.samples.size(), 800u);
  pause(250);
  tone_on(76);
  pause(200);
  tone_off();
  pause(100);
  tone_on(76);
  pause(300);
  tone_off();

  Wav w = file();
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.rate, kWavRate);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  std::vector<Stretch> r = runs(w.samples);
  ASSERT_EQ(r.size(), 5u);
  const struct {
    bool sound;
    int ms;
    int hz;
  } expect[] = {{true, 100, 1000}, {false, 250, 0}, {true, 200, 76}, {false, 100, 0}, {true, 300, 76}};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].sound, expect[i].sound) << i;
    EXPECT_EQ(r[i].count, static_cast<size_t>(expect[i].ms * kWavRate / 1000)) << i;
    if (!expect[i].sound) continue;
    // A square wave changes sign twice a period.
    int want = 2 * expect[i].hz * expect[i].ms / 1000;
    // For 76 Hz over 200 ms the integer division turns 30.4 into 30. The tolerance absorbs that
    // rounding and the edge at the start, which runs does not count.
    EXPECT_NEAR(r[i].crossings, want, 2) << i;
  }
}

TEST_F(WavSpeakerTest, AToneStillOnIsEndedByTheNextOne) {
  tone_on(1000);
  pause(50);
  tone_on(500);
  pause(50);
  tone_off();
  Wav w = file();
  ASSERT_TRUE(w.valid);
  ASSERT_EQ(w.samples.size(), 800u);
  std::vector<Stretch> r = runs(w.samples);
  ASSERT_EQ(r.size(), 1u);
  // 50 ms at 1000 Hz give 100 sign changes and 50 ms at 500 Hz give 50. The two tones must join
  // without a zero sample, or there would be more than one stretch.
  EXPECT_NEAR(r[0].crossings, 100 + 50, 3);
}

TEST_F(WavSpeakerTest, AnUnwritableFileIsSilent) {
  speaker = open_sound(SoundChoice{SoundKind::wav, "no/such/folder/tones.wav"});
  install(nullptr, nullptr, nullptr, nullptr, speaker);
  tone_on(1000);
  pause(100);
  tone_off();
  EXPECT_FALSE(dir.exists("no"));
}

TEST(SoundSetting, ValuesOfTheVariable) {
  const struct {
    const char* value;
    SoundKind kind;
    const char* path;
  } cases[] = {
      {nullptr, SoundKind::automatic, nullptr}, {"", SoundKind::automatic, nullptr},
      {"auto", SoundKind::automatic, nullptr},  {"console", SoundKind::console, nullptr},
      {"alsa", SoundKind::alsa, nullptr},       {"bell", SoundKind::bell, nullptr},
      {"off", SoundKind::off, nullptr},         {"OFF", SoundKind::off, nullptr},
      {"wav:/tmp/a b.wav", SoundKind::wav, "/tmp/a b.wav"},
      {"wav:", SoundKind::automatic, nullptr},  {"loud", SoundKind::automatic, nullptr},
  };
  for (auto& c : cases) {
    SoundChoice s = parse_sound_setting(c.value);
    EXPECT_EQ(s.kind, c.kind) << (c.value ? c.value : "(unset)");
    // A path is compared only where the table names one. "wav:" without a path and an unknown word
    // both fall back to automatic.
    if (c.path) {
      EXPECT_STREQ(s.path, c.path);
    }
  }
}

TEST(SoundSetting, EnvironmentChoosesTheWavFile) {
  vantiro::testing::TempDir dir;
  install_doubles();
  Speaker* sp = sound_from("wav:env.wav");
  // No pause separates on and off, so even a tone of no length must create the file.
  sp->tone_on(1000);
  sp->tone_off();
  EXPECT_TRUE(dir.exists("env.wav"));
  open_sound(SoundChoice{SoundKind::off, nullptr});
}
