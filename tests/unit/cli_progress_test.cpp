// The headless progress in its JSON lines: every event of a user's --progress=json,
// and a gang's worker paced to what its gang shows (each phase's start, the
// first byte of a block, then at most one line per 100 ms) on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "job/worker_protocol.h"
#include "platform/test_doubles.h"

namespace vantiro {
namespace {

namespace p = platform;

// stderr into a file for the length of one run of events; the lines it got.
std::vector<job::Event> lines_of(bool paced, long long byte_ms) {
  p::Doubles& d = p::install_doubles();
  std::fflush(stderr);
  FILE* f = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(f), STDERR_FILENO);
  cli::set_progress_mode(cli::ProgressMode::json);
  cli::set_progress_paced(paced);
  cli::progress_begin();
  cli::progress_event({link::Phase::connecting, 0, 3, 0});
  cli::progress_event({link::Phase::connecting, 1, 3, 0});
  cli::progress_event({link::Phase::sending, 0, 129, 0});
  for (int done = 1; done <= 129; ++done) {
    d.clock.now += byte_ms;
    cli::progress_event({link::Phase::sending, done, 129, 0});
  }
  cli::progress_event({link::Phase::storing, 0, 0, 0});
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  cli::set_progress_paced(false);
  cli::set_progress_mode(cli::ProgressMode::text);
  std::rewind(f);
  std::vector<job::Event> out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(job::parse_event(s));
  }
  std::fclose(f);
  return out;
}

std::vector<int> writing_done(const std::vector<job::Event>& lines) {
  std::vector<int> out;
  for (const job::Event& e : lines)
    if (e.kind == job::EventKind::kPhase && e.phase == job::WorkPhase::kWriting) out.push_back(e.done);
  return out;
}

TEST(ProgressJson, AUserGetsEveryEvent) {
  const std::vector<job::Event> lines = lines_of(false, 5);
  EXPECT_EQ(lines.size(), 2u + 130u + 1u);
  EXPECT_EQ(writing_done(lines).size(), 130u);
}

// 129 bytes 5 ms apart: 645 ms of data, so the start, the first byte and six more.
TEST(ProgressJson, AWorkerSaysEachPhaseTheFirstByteAndTenASecond) {
  const std::vector<job::Event> lines = lines_of(true, 5);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].phase, job::WorkPhase::kConnecting);
  EXPECT_EQ(lines[0].done, 0);
  EXPECT_EQ(lines[1].done, 1) << "a connect attempt is news";
  EXPECT_EQ(writing_done(lines), (std::vector<int>{0, 1, 21, 41, 61, 81, 101, 121}));
  EXPECT_EQ(lines.back().phase, job::WorkPhase::kStoring) << "a new phase is never held back";
}

}  // namespace
}  // namespace vantiro
