// tone_queue.cpp: the tone queue on the installed speaker.
#include "gang/tone_queue.h"

#include "platform/devices.h"

namespace vantiro::gang {

namespace {

template <size_t N>
void append(ToneQueue& q, const ui::ToneStep (&steps)[N]) {
  for (const ui::ToneStep& s : steps) q.steps.push_back(s);
  q.steps.push_back({0, kToneGapMs});
}

}  // namespace

void queue_tone(ToneQueue& q, ToneKind kind) {
  if (kind == ToneKind::kPass) append(q, ui::kPassTone);
  else append(q, ui::kFailTone);
}

// A step starts when the loop gets to it: a late wake-up delays the rest, never shortens a tone.
long long play_tones(ToneQueue& q, long long now_ms) {
  for (;;) {
    if (q.started) {
      if (now_ms < q.step_end_ms) return q.step_end_ms;
      if (q.steps.front().hz > 0) platform::tone_off();
      q.steps.pop_front();
      q.started = false;
    }
    if (q.steps.empty()) return -1;
    const ui::ToneStep s = q.steps.front();
    if (s.hz > 0) platform::tone_on(s.hz);
    q.started = true;
    q.step_end_ms = now_ms + s.ms;
  }
}

long long tones_due(const ToneQueue& q) {
  if (q.started) return q.step_end_ms;
  return q.steps.empty() ? -1 : 0;
}

}  // namespace vantiro::gang
