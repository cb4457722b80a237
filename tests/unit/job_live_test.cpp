// A job's live row, on the doubles and the virtual clock: a write's row goes
// through each phase to PASS or FAIL with the identity it sent, a read keeps
// none, and a live store that fails changes nothing the job does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "job/live.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/serial_ports.h"
#include "platform/test_doubles.h"
#include "record/record.h"
#include "record/views.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

using testing::PagerDouble;
namespace p = platform;

class JobLive : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  PagerDouble pager;
  testing::TempDir dir;
  record::Reader* reader = nullptr;

  void SetUp() override {
    d = &p::install_doubles();
    shell::reset_all();
    image::set_file_name("/opt/station/vantiro");
    pager.install(d->serial);
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
    // Serial number 00012, stepped on a good write.
    image::data_wri[image::kSerial] = 0x00;
    image::data_wri[image::kSerial + 1] = 0x10;
    image::data_wri[102] = 0x25;
    settings::current.sn_inc = 1;
    capcode::capcode_convert();
    record::open_target(db().c_str(), image::file_name);
    record::Entry e = record::start(record::Mode::command, record::Operation::read, "made");
    ASSERT_EQ(record::append(e), record::kOk) << record::reason();  // the record and its schema exist
    reader = record::open_reader(db().c_str(), "vt");
  }
  void TearDown() override {
    record::close_reader(reader);
    reader = nullptr;
    record::reset();
  }
  std::string db() const { return dir.path() + "/line.db"; }

  std::vector<record::Live> live() {
    std::vector<record::Live> out;
    EXPECT_EQ(record::live(reader, record::now_ms(), &out), record::kOk) << record::reader_reason(reader);
    return out;
  }

  static job::Job job_of(job::Op op) {
    job::Job j;
    j.op = op;
    j.mode = record::Mode::command;
    j.step = op == job::Op::write;
    return j;
  }
};

TEST_F(JobLive, AWriteGoesThroughItsPhasesToPass) {
  std::vector<std::string> seen;  // the row as each phase begins, before the phase's own update
  job::Hooks h;
  h.progress = [&](const link::Progress& pr) {
    if (pr.done != 0) return;
    const std::vector<record::Live> l = live();
    seen.push_back(l.empty() ? "-" : std::string(record::live_state_text[static_cast<int>(l[0].state)]) + " " +
                                         std::to_string(l[0].percent));
  };
  job::Job j = job_of(job::Op::write);
  job::LiveWriters writers;
  const job::LiveRow row(j, h, writers.writer(db(), "vt"));
  const job::Outcome o = job::run(j, h);
  ASSERT_EQ(o.result, link::kWriteEnd);
  // Connecting from the start; writing from the block's first byte. The whole
  // job takes no wall time here, so within its second the percentage is not
  // written again: only a new state is.
  EXPECT_EQ(seen, (std::vector<std::string>{"connecting 0", "connecting 0", "writing 0", "writing 0"}));
  const std::vector<record::Live> l = live();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].state, record::LiveState::pass);
  EXPECT_EQ(l[0].serial_no, "00012") << "what went out, not the step after";
  EXPECT_EQ(l[0].port, p::com_device(link::port_no()));
  EXPECT_FALSE(l[0].capcode.empty());
}

TEST_F(JobLive, AFailShowsItsTextAndAReadKeepsNoRow) {
  job::Hooks read_hooks;
  job::Job r = job_of(job::Op::read);
  job::LiveWriters writers;
  {
    const job::LiveRow row(r, read_hooks, writers.writer(db(), "vt"));
    EXPECT_EQ(job::run(r, read_hooks).result, link::kReadEnd);
  }
  EXPECT_TRUE(live().empty()) << "a read is no production state";
  pager.mute_from = 0;
  job::Hooks h;
  job::Job j = job_of(job::Op::write);
  const job::LiveRow row(j, h, writers.writer(db(), "vt"));
  EXPECT_EQ(job::run(j, h).result, link::kNoConnection);
  const std::vector<record::Live> l = live();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].state, record::LiveState::fail);
  EXPECT_EQ(l[0].text, link::result_text(link::kNoConnection));
}

// A subscriber to a port's results waits on the row, so nothing the board writes comes before it:
// not the end (written after the row is stored), and not the start, which may wait for the record's
// lock (here 40 ms) but is not counted in the row's time. The row's time plus its ms is the result.
TEST_F(JobLive, TheRowWaitsOnNothingTheBoardWrites) {
  record::set_clock([] { return 1767000000000LL + p::now_ms(); });
  job::Hooks h;
  long long result_at = -1;
  h.stage = [&](job::Stage s, const job::Outcome&) {
    if (s == job::Stage::sending) d->clock.now += 40;
    if (s == job::Stage::ended) result_at = record::now_ms();
  };
  record::Entry row;
  std::vector<record::Live> board_at_row;
  h.stored = [&](const record::Entry& e, const job::Outcome&) {
    row = e;
    board_at_row = live();
  };
  job::Job j = job_of(job::Op::write);
  job::LiveWriters writers;
  const job::LiveRow live_row(j, h, writers.writer(db(), "vt"));
  ASSERT_EQ(job::run(j, h).result, link::kWriteEnd);
  EXPECT_EQ(row.at_ms + row.ms, result_at);
  ASSERT_EQ(board_at_row.size(), 1u);
  EXPECT_EQ(board_at_row[0].state, record::LiveState::verifying) << "the board's end came before the row";
  const std::vector<record::Live> l = live();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].state, record::LiveState::pass) << "and it still comes";
}

// A job that stores no row still leaves its end on the board, once its LiveRow ends.
TEST_F(JobLive, AnEndWithNoRowIsWrittenAtTheRowsEnd) {
  job::Hooks h;
  job::Job j = job_of(job::Op::write);
  j.recorded = false;
  job::LiveWriters writers;
  {
    const job::LiveRow live_row(j, h, writers.writer(db(), "vt"));
    ASSERT_EQ(job::run(j, h).result, link::kWriteEnd);
  }
  const std::vector<record::Live> l = live();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].state, record::LiveState::pass);
}

// A worker runs job after job on one writer: each job's row still reaches the table after the one
// before has ended, and the writer is opened again only for another record.
TEST_F(JobLive, OneWriterServesJobAfterJob) {
  job::LiveWriters writers;
  record::LiveWriter* const first = writers.writer(db(), "vt");
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(writers.writer(db(), "vt"), first);
    job::Hooks h;
    job::Job j = job_of(job::Op::write);
    const job::LiveRow row(j, h, writers.writer(db(), "vt"));
    ASSERT_EQ(job::run(j, h).result, link::kWriteEnd);
    const std::vector<record::Live> l = live();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].state, record::LiveState::pass) << "job " << k;
    EXPECT_EQ(l[0].serial_no, k == 0 ? "00012" : "00013") << "job " << k;
  }
  EXPECT_EQ(writers.writer("off", "vt"), nullptr);
}

// Live rows that cannot be written (a file that is no database) leave the job exactly as without them.
TEST_F(JobLive, ALiveStoreThatFailsChangesNothing) {
  dir.write("junk.db", std::string(4096, 'x'));
  job::Outcome plain, watched;
  for (job::Outcome* o : {&plain, &watched}) {
    TearDown();
    SetUp();
    job::Hooks h;
    job::Job j = job_of(job::Op::write);
    job::LiveWriters writers;
    const job::LiveRow row(j, h, writers.writer(dir.path() + "/junk.db", "vt"));
    if (o == &plain) h = job::Hooks{};
    *o = job::run(j, h);
  }
  EXPECT_EQ(watched.result, plain.result);
  EXPECT_EQ(watched.stored, plain.stored);
  EXPECT_EQ(watched.stepped, plain.stepped);
  EXPECT_EQ(watched.ms, plain.ms) << "on the virtual clock not a millisecond more";
}

}  // namespace
}  // namespace vantiro
