// The result and phase tables against what is said from them elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "job/exit_codes.h"
#include "link/phases.h"
#include "link/results.h"

using namespace vantiro;

namespace {

const job::ExitMeaning* meaning_of(int code) {
  for (const job::ExitMeaning& m : job::kExitMeanings)
    if (code >= m.first && code <= m.last) return &m;
  return nullptr;
}

// A file's text with every run of white space as one blank, so a wrapped line reads as one.
std::string flat_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream words;
  for (std::string w; in >> w;) words << w << ' ';
  return words.str();
}

}  // namespace

// --help lists the transfer's exit codes in one sentence, which names each failure in its code's order.
TEST(Results, EveryFailureHasItsExitAndHelpNamesItInOrder) {
  size_t after = 0;
  for (const link::ResultRow& r : link::kResults) {
    if (!link::failed(r.code)) {
      EXPECT_STREQ(r.failure, "") << r.word;
      continue;
    }
    const job::ExitMeaning* m = meaning_of(r.exit);
    ASSERT_NE(m, nullptr) << r.word;
    const std::string text = m->text;
    const size_t at = text.find(r.failure, after);
    EXPECT_NE(at, std::string::npos) << "--help's text for " << r.exit << " does not name " << r.failure;
    if (at != std::string::npos) after = at + std::strlen(r.failure);
    EXPECT_STREQ(link::failure_text(r.code), r.failure);
  }
  EXPECT_STREQ(link::failure_text(-1), "");
  EXPECT_EQ(link::result_exit(link::kWriteEnd), job::kExitOk);
  EXPECT_EQ(link::result_exit(link::kChecksum), job::kExitTransfer + 4);
}

TEST(Phases, Row25TextsFillTheirColumnsAndEveryPhaseHasAName) {
  for (const link::PhaseRow& p : link::kPhases) {
    EXPECT_EQ(std::strlen(p.text), 17u) << p.name;  // from column 50 up to the spinner's column 67
    EXPECT_EQ(link::phase_text[static_cast<int>(p.phase)], p.on_row25 ? p.text : nullptr) << p.name;
    EXPECT_GT(std::strlen(p.name), 0u);
  }
  EXPECT_EQ(link::phase_text[static_cast<int>(link::Phase::version)], nullptr);
}

// The README's table of exit codes and the manual's EXIT STATUS name each failure by its code.
TEST(Results, ReadmeAndManualSayEachFailureByItsCode) {
  const std::string readme = flat_text(VANTIRO_SOURCE_DIR "/README.md");
  const std::string manual = flat_text(VANTIRO_SOURCE_DIR "/doc/vantiro.1.scd");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const link::ResultRow& r : link::kResults) {
    if (!link::failed(r.code)) continue;
    const std::string said = std::to_string(r.exit) + " " + r.failure;
    EXPECT_NE(readme.find(said), std::string::npos) << "README.md does not say " << said;
    EXPECT_NE(manual.find(said), std::string::npos) << "vantiro.1 does not say " << said;
    EXPECT_NE(readme.find(std::string("`") + r.word + "`"), std::string::npos) << "README.md's metrics lack " << r.word;
  }
}
