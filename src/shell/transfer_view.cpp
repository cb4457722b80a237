// transfer_view.cpp: row 25 as the form shows a transfer going on.
#include "shell/transfer_view.h"

#include <cstdint>

#include "platform/colours.h"
#include "platform/screen.h"

namespace vantiro::shell {

namespace {

namespace p = vantiro::platform;
using link::Event;
using link::Phase;

constexpr int kStatusCol = 50;
constexpr int kSpinnerCol = 67;
constexpr int kVersionCol = 4;
constexpr int kRow = 25;
constexpr int kBytesPerMark = 17;
constexpr uint8_t kPhaseAttr = p::attr(p::Colour::busy);
constexpr uint8_t kMarkAttr = p::attr(p::Colour::warning);

// The marks go on from where the phase's text ends, in the phase's colour
// while connecting and in the warning colour once data moves.
void phase(Phase ph) {
  p::set_attr(kPhaseAttr);
  p::gotoxy(kStatusCol, kRow);
  p::put_text(link::phase_text[static_cast<int>(ph)]);
  // Reading and sending keep the rest of the row: their marks write over the ones before.
  if (ph != Phase::reading && ph != Phase::sending) p::clreol();
  if (ph != Phase::connecting) p::set_attr(kMarkAttr);
}

void draw(const Event& e) {
  switch (e.kind) {
    case Event::Kind::phase: phase(e.phase); break;
    case Event::Kind::attempt:
    case Event::Kind::request_taken: p::put_char('.'); break;
    case Event::Kind::byte:
      if (e.value % kBytesPerMark == 0) p::put_char('.');
      break;
    case Event::Kind::spinner:
      p::gotoxy(kSpinnerCol, kRow);
      p::put_char(static_cast<uint8_t>(e.value));
      break;
    case Event::Kind::version_begin:
      p::set_attr(kMarkAttr);
      p::gotoxy(kVersionCol, kRow);
      p::clreol();
      break;
    case Event::Kind::version_char: p::put_char(static_cast<uint8_t>(e.value)); break;
  }
}

}  // namespace

std::function<void(const link::Event&)> transfer_view() { return draw; }

}  // namespace vantiro::shell
