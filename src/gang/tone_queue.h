// tone_queue.h: the PASS and FAIL tones of many ports, one after the other.
//
// Ports finish when they finish; their tones must not sound over each other
// into noise, and the screen must not stop while one sounds. So a tone is
// queued, and the gang's loop plays the queue step by step on the speaker,
// waking for the next step in its poll() like for any other input.
//
//   queue_tone    appends the PASS or FAIL sequence (ui/alerts.h) and a gap after it
//   play_tones    switches the speaker for every step due by now; the time of the next
//                 step, or -1 with the queue empty and the speaker off
//   tones_due     the time of the next step, or -1
#pragma once
#include <deque>

#include "ui/alerts.h"

namespace vantiro::gang {

constexpr int kToneGapMs = 150;  // silence after each sequence, so two in a row are heard as two

enum class ToneKind { kPass, kFail };

struct ToneQueue {
  std::deque<ui::ToneStep> steps;  // still to play; the front one is sounding when started
  bool started = false;            // the front step is under way
  long long step_end_ms = -1;      // when it ends
};

void queue_tone(ToneQueue& q, ToneKind kind);
long long play_tones(ToneQueue& q, long long now_ms);
long long tones_due(const ToneQueue& q);

}  // namespace vantiro::gang
