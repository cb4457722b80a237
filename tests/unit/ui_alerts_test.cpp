// Result tones, the error box, the PASS / FAIL banner and the question, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/transfer.h"
#include "platform/screen.h"
#include "platform/test_doubles.h"
#include "shell_fixture.h"
#include "ui/alerts.h"
#include "ui/line_input.h"

namespace p = vantiro::platform;
namespace ui = vantiro::ui;
using vantiro::testing::at;
using vantiro::testing::paint_pattern;
using vantiro::testing::same;
using vantiro::testing::Screen;
using vantiro::testing::snapshot;
using vantiro::testing::SnapshotKeyboard;
using vantiro::testing::text_of;

namespace {

struct Tone {
  int hz;
  long long on_ms, off_ms;
  // Lets EXPECT_EQ compare whole vectors of tones; the stream operator below makes a failure print
  // frequencies and times.
  bool operator==(const Tone&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Tone& t) { return o << t.hz << "Hz " << t.on_ms << ".." << t.off_ms; }

class Alerts : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  SnapshotKeyboard keys;
  void SetUp() override {
    d = &p::install_doubles();
    // Comes after install_doubles so that the snapshot keyboard takes the place of the one
    // installed with the doubles.
    p::install(nullptr, &keys, nullptr, nullptr, nullptr);
    vantiro::shell::reset_all();
    paint_pattern();
  }
  // A key left over means that the code under test asked for fewer keys than the test expected.
  void TearDown() override { EXPECT_TRUE(keys.keys.empty()) << "keys left unread"; }
  std::vector<Tone> tones() const {
    std::vector<Tone> t;
    for (const auto& x : d->speaker.tones) t.push_back({x.hz, x.on_ms, x.off_ms});
    return t;
  }
};

// Two 76 Hz tones of 200 and 300 ms with 100 ms of silence between them, timed from a clock at 0.
const std::vector<Tone> kErrBeep = {{76, 0, 200}, {76, 300, 600}};

TEST_F(Alerts, BeepByTransferResult) {
  const struct {
    int result;
    std::vector<Tone> want;
  } cases[] = {
      {0, {}}, {1, {{70, 0, 300}}}, {5, {{70, 0, 300}}}, {6, {{1000, 0, 100}}}, {7, {{1000, 0, 100}}},
  };
  for (const auto& c : cases) {
    // Fresh doubles for each case set the clock and the tone list back to the start, so every
    // expected tone can begin at 0. The keyboard has to be installed again each time.
    d = &p::install_doubles();
    p::install(nullptr, &keys, nullptr, nullptr, nullptr);
    ui::beep(c.result);
    EXPECT_EQ(tones(), c.want) << "error " << c.result;
  }
}

TEST_F(Alerts, ErrBeepIsTwoTonesWithAPause) {
  ui::err_beep();
  EXPECT_EQ(tones(), kErrBeep);
  // The clock stands at the end of the second tone, so err_beep returns only when both have been
  // played.
  EXPECT_EQ(d->clock.now, 600);
}

TEST_F(Alerts, ErrorTextsAreTwentyEightCharacters) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(std::strlen(ui::err_menu[i]), 28u) << i;
  EXPECT_STREQ(ui::err_menu[5], " Frame spec error (000..127)");
}

TEST_F(Alerts, ErrorBoxShowsTheTextUntilAKey) {
  const Screen before = snapshot();
  // The tones are over at 600 and the key comes at 5000. The clock reading 5000 afterwards shows
  // that the box has no time limit of its own.
  keys.press('x', 5000);
  ui::err_box(ui::kFrameError);
  EXPECT_EQ(tones(), kErrBeep);  // before the box waits
  ASSERT_EQ(keys.shots.size(), 1u);
  const Screen& shown = keys.shots[0];
  EXPECT_EQ(text_of(shown, 21, 11, 10), " Error !! ");
  EXPECT_EQ(text_of(shown, 11, 12, 28), " Frame error                ");
  EXPECT_EQ(at(shown, 11, 12).attr, 0x0C);
  EXPECT_EQ(at(shown, 10, 11).ch, 0xC9);
  EXPECT_EQ(at(shown, 41, 13).ch, 0xBC);
  EXPECT_EQ(d->clock.now, 5000);
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Alerts, ErrorBoxShowsTheNamedErrorAndBlankOutsideTheTable) {
  const struct {
    int error;
    const char* text;
  } kShown[] = {
      {ui::kRuleError, " Rule error                 "},
      {ui::kCapcodeSpecError, " CAPCODE spec error         "},
      {ui::kEditErrorCount, "                            "},
      {-1, "                            "},
  };
  // kEditErrorCount and -1 lie just past either end of the table, and both must give a blank line.
  for (const auto& s : kShown) {
    keys.shots.clear();
    keys.press('x');
    ui::err_box(s.error);
    ASSERT_EQ(keys.shots.size(), 1u) << s.error;
    EXPECT_EQ(text_of(keys.shots[0], 11, 12, 28), s.text) << s.error;
  }
}

const char* const kPass[7] = {
    "PPPP     A     SSS    SSS ", "P   P   A A   S   S  S   S", "P   P  A   A  S      S    ",
    "PPPP   AAAAA   SSS    SSS ", "P      A   A      S      S", "P      A   A  S   S  S   S",
    "P      A   A   SSS    SSS ",
};
const char* const kFail[7] = {
    "FFFFF    A     III   L    ", "F       A A     I    L    ", "F      A   A    I    L    ",
    "FFFF   AAAAA    I    L    ", "F      A   A    I    L    ", "F      A   A    I    L    ",
    "F      A   A   III   LLLLL",
};

// Each art row is 26 characters wide and fills columns 50 to 75, inside a box whose corners are at
// columns 47 and 77. The seven rows are 15 to 21.
void expect_banner(const Screen& s, const char* const art[7]) {
  EXPECT_EQ(text_of(s, 59, 14, 7), " Write ");
  EXPECT_EQ(at(s, 47, 14).ch, 0xC9);
  EXPECT_EQ(at(s, 77, 22).ch, 0xBC);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(text_of(s, 50, 15 + i, 26), art[i]) << "row " << 15 + i;
    EXPECT_EQ(at(s, 50, 15 + i).attr, 0x0C);
  }
}

TEST_F(Alerts, PassBannerClosesByItselfAfterOneAndAHalfSeconds) {
  const Screen before = snapshot();
  ui::fact_box(0);
  EXPECT_EQ(tones(), (std::vector<Tone>{{1000, 0, 100}}));
  // The 1000 Hz tone takes the first 100 ms and the wait begins only after it, so the total is
  // 1600.
  EXPECT_EQ(d->clock.now, 100 + 1500);
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Alerts, PassBannerClosesAtAKey) {
  const Screen before = snapshot();
  // The wait starts at 100 and looks for a key every 10 ms. The look at 800 is too early for this
  // key and the one at 810 finds it.
  keys.press(' ', 805);
  ui::fact_box(0);
  ASSERT_EQ(keys.shots.size(), 1u);
  expect_banner(keys.shots[0], kPass);
  EXPECT_EQ(d->clock.now, 810);  // the first 10 ms step after the key
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Alerts, FailBannerWaitsForAKey) {
  const Screen before = snapshot();
  // A minute is far beyond the 1500 ms of the PASS banner, so a FAIL banner with a time limit
  // would have closed with an earlier clock reading.
  keys.press('q', 60000);
  ui::fact_box(1);
  ASSERT_EQ(keys.shots.size(), 1u);
  expect_banner(keys.shots[0], kFail);
  EXPECT_EQ(tones(), kErrBeep);
  EXPECT_EQ(d->clock.now, 60000);
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Alerts, QuestionAnswers) {
  const struct {
    int key;
    // Only y, Y and Enter mean yes. The other keys tried, among them Esc, the space bar and code
    // 0, count as no and do not make the question ask again.
    int yes;
  } cases[] = {
      {'y', 1}, {'Y', 1}, {ui::kEnter, 1}, {'n', 0}, {ui::kEsc, 0}, {ui::kUp, 0}, {ui::kF1, 0}, {' ', 0}, {0, 0},
  };
  for (const auto& c : cases) {
    // Painting again for each case dirties row 25, so its blank state afterwards must come from
    // this question and not from the one before.
    paint_pattern();
    keys.shots.clear();
    keys.press(c.key);
    EXPECT_EQ(ui::question(), c.yes) << c.key;
    ASSERT_EQ(keys.shots.size(), 1u);
    const Screen& asked = keys.shots[0];
    EXPECT_EQ(text_of(asked, 65, 25, 15), "Are you sure ? ");
    EXPECT_EQ(text_of(asked, 1, 25, 64), std::string(64, ' '));
    EXPECT_EQ(at(asked, 65, 25).attr, 0x0C);
    EXPECT_EQ(p::screen_text(25), std::string(80, ' '));
    // ASSERT ends the test at the first wrong cell, where EXPECT could report all 80.
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(p::screen_attr(x, 25), 0x0C) << x;
  }
}

}  // namespace
