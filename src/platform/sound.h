// sound.h: the speaker backends behind sound_from_env.
//
//   parse_sound_setting  a VANTIRO_SOUND value as a backend choice (null or unknown: auto)
//   open_sound        the speaker for a choice; falls back silently, never fails
//
// wav:PATH writes every tone and the silence between tones as it happens, a
// mono 16-bit 8000 Hz PCM file started at the first tone, its header brought
// up to date after every tone so the file is always complete.
#pragma once
#include "platform/devices.h"

namespace vantiro::platform {

enum class SoundKind { automatic, console, alsa, bell, off, wav };

struct SoundChoice {
  SoundKind kind;
  const char* path;  // wav only: points into the parsed text
};

constexpr int kWavRate = 8000;

SoundChoice parse_sound_setting(const char* value);
Speaker* open_sound(SoundChoice choice);   // the previous speaker it returned is closed first

}  // namespace vantiro::platform
