// One pager of a work order on the doubles and the virtual clock: the phase
// times add up to the transfer exactly, the identity is admitted only inside
// the order and short of its goal counting other stations' pagers in flight,
// a refused identity sends nothing and gives its claim back, and the next
// pager follows the order's newest PASS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "job/order.h"
#include "job/order_run.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/test_doubles.h"
#include "record/orders.h"
#include "record/record.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

using testing::PagerDouble;
namespace p = platform;

class OrderRunTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  PagerDouble pager;
  testing::TempDir dir;  // the current folder: the order file and the image live here

  void SetUp() override {
    d = &p::install_doubles();
    shell::reset_all();
    image::set_file_name("vantiro");
    pager.install(d->serial);
    record::open_target((dir.path() + "/line.db").c_str(), image::file_name);
  }

  void TearDown() override { record::reset(); }

  // An image of serial `serial` (security nibble 5) saved as line.wri, and order A1 over it.
  void make_order(int serial, long long first, long long last, int quantity) {
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
    // Two digits to a byte, the lower place in the high nibble: serial 13 gives 0x00 (thousands,
    // ten-thousands), 0x10 (tens, hundreds) and 0x35 at byte 102, where the units sit above the
    // security nibble.
    image::data_wri[image::kSerial] = ((serial / 1000) % 10) << 4 | (serial / 10000);
    image::data_wri[image::kSerial + 1] = ((serial / 10) % 10) << 4 | ((serial / 100) % 10);
    image::data_wri[102] = (serial % 10) << 4 | 5;
    ASSERT_EQ(image::wri_save("line.wri"), 0);
    job::Order o;
    o.name = "A1";
    o.image_path = "line.wri";
    o.settings = {0, "AAAAAA", true, false};
    o.serials = {first, last};
    o.quantity = quantity;
    // The hash covers the file as saved, so it is taken after wri_save and before the order that
    // carries it is written.
    ASSERT_EQ(job::file_sha256(o.image_path, &o.image_sha256), job::kOrderOk);
    ASSERT_EQ(job::save(o), job::kOrderOk);
    ASSERT_EQ(record::register_order({o.name, job::to_json(o), 1, false, 0}), record::kOk) << record::reason();
  }

  static std::string run_sha() {
    std::string h;
    job::file_sha256("line.wri", &h);
    return h;
  }

  static job::Job write_job() {
    job::Job j;
    j.op = job::Op::write;
    j.mode = record::Mode::command;
    // The guard makes the write claim its identity, and admission is judged on that claim.
    j.guard = job::Guard::default_on;
    return j;
  }

  // next_pager, then the job with the run's hooks.
  job::Outcome pager_of(job::OrderRun& run) {
    std::string why;
    // EXPECT, because an ASSERT can't be used in a function that returns a value; after a failure
    // here the job still runs.
    EXPECT_EQ(job::next_pager(run, &why), job::kRunGo) << why;
    // Brings the capcode table in line with the image bytes that next_pager left.
    capcode::capcode_convert();
    job::Hooks h;
    job::attach(run, h);
    return job::run(write_job(), h);
  }

  // Rows come oldest first; the test of three pagers in a row relies on that order.
  std::vector<record::Entry> rows() {
    std::vector<record::Entry> out;
    EXPECT_EQ(record::list(record::Filter{}, &out), record::kOk) << record::reason();
    return out;
  }
};

TEST_F(OrderRunTest, RowCarriesTheRunAndPhaseTimesThatAddUp) {
  make_order(1, 1, 12, 10);
  p::Context context;
  context.operator_name = " Ann\t";
  job::OrderRun run;
  std::string why;
  ASSERT_EQ(job::open_run("A1", -1, context, &run, &why), job::kRunGo) << why;
  const job::Outcome o = pager_of(run);
  ASSERT_EQ(o.result, link::kWriteEnd);
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].run.order, "A1");
  EXPECT_EQ(r[0].run.operator_name, "Ann");
  EXPECT_EQ(r[0].run.job_sha256, run.order.image_sha256);
  long long sum = 0;
  for (int k = 0; k < record::kPhases; ++k) {
    ASSERT_TRUE(r[0].run.phase_ms[k].has_value()) << record::phase_text[k];
    sum += *r[0].run.phase_ms[k];
  }
  EXPECT_GT(*r[0].run.phase_ms[static_cast<int>(record::Phase::data)], 0);
  EXPECT_EQ(sum, o.ms) << "the phases split the transfer, start to end of the break";
  EXPECT_EQ(r[0].ms, o.ms);
}

TEST_F(OrderRunTest, NextPagerFollowsTheNewestPassAndTheFileIsKept) {
  make_order(1, 1, 12, 10);
  const std::string sha = run_sha();
  job::OrderRun run;
  std::string why;
  ASSERT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  for (int n = 0; n < 3; ++n) ASSERT_EQ(pager_of(run).result, link::kWriteEnd);
  std::vector<std::string> serials;
  for (const record::Entry& e : rows()) serials.push_back(e.serial_no);
  EXPECT_EQ(serials, (std::vector<std::string>{"00001", "00002", "00003"}));
  EXPECT_EQ(run_sha(), sha) << "the order's image is never saved";
}

// After `order edit --image` the identity goes on from the order's newest
// PASS, whatever image it was of, and the rest of the image is the new file's:
// no pager steps past every identity the order already made.
TEST_F(OrderRunTest, AfterANewImageTheIdentityFollowsTheNewestPass) {
  make_order(1, 1, 12, 10);
  job::OrderRun run;
  std::string why;
  ASSERT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  for (int n = 0; n < 3; ++n) ASSERT_EQ(pager_of(run).result, link::kWriteEnd);
  image::data_wri[50] ^= 0xFF;  // a changed message, serial 00001 again
  image::data_wri[image::kSerial] = 0;
  image::data_wri[image::kSerial + 1] = 0;
  image::data_wri[102] = 0x15;
  ASSERT_EQ(image::wri_save("line2.wri"), 0);
  const int changed = image::data_wri[50];
  job::Order edited = run.order;
  edited.image_path = "line2.wri";
  ASSERT_EQ(job::file_sha256("line2.wri", &edited.image_sha256), job::kOrderOk);
  ASSERT_EQ(record::update_order("A1", job::to_json(run.order), job::to_json(edited)), record::kOk);
  ASSERT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  const job::Outcome o = pager_of(run);
  ASSERT_EQ(o.result, link::kWriteEnd);
  EXPECT_EQ(o.step.steps, 0) << "nothing to step past";
  EXPECT_EQ(rows().back().serial_no, "00004");
  EXPECT_EQ(pager.model.eeprom[50], changed) << "the new file's message";
}

// A station killed inside its data block leaves a spent claim. While it
// renews, it is a pager in flight; once it stops, it becomes a maybe_written
// row that keeps its identity and never counts: the order goes on to exactly
// its quantity of PASS rows, and every look at it says the same count.
long long virtual_wall_ms() { return 1700000000000LL + p::clock().now_ms(); }

TEST_F(OrderRunTest, AStationKilledInItsBlockNeverStallsTheOrder) {
  record::set_clock(virtual_wall_ms);
  make_order(1, 1, 12, 2);
  ASSERT_EQ(record::claim("killed:/dev/ttyUSB9", "00001", ""), record::kOk);
  ASSERT_EQ(record::spend("killed:/dev/ttyUSB9"), record::kOk);
  job::OrderRun run;
  std::string why;
  ASSERT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  job::Outcome o = pager_of(run);
  ASSERT_EQ(o.result, link::kWriteEnd);
  EXPECT_EQ(o.step.new_serial, "00002") << "00001 is spent";

  o = pager_of(run);
  EXPECT_FALSE(o.ran);
  EXPECT_TRUE(run.range_end);
  EXPECT_EQ(job::ended_text(run), "order A1: 1 of 2 done, 1 in flight on other stations") << "1 PASS of 2";
  record::OrderCounts counts;
  ASSERT_EQ(record::order_counts("A1", &counts), record::kOk);
  EXPECT_EQ(counts.total.done, 1);

  d->clock.now += 2 * record::kLeaseMs;  // the killed station renews no more
  o = pager_of(run);
  ASSERT_EQ(o.result, link::kWriteEnd) << o.claim_reason;
  EXPECT_EQ(o.step.new_serial, "00003");
  EXPECT_EQ(job::next_pager(run, &why), job::kRunComplete);
  EXPECT_EQ(job::ended_text(run), "order A1 complete: 2 of 2");
  ASSERT_EQ(record::order_counts("A1", &counts), record::kOk);
  EXPECT_EQ(counts.total.done, 2);

  record::Summary sum;
  ASSERT_EQ(record::summarize(std::nullopt, &sum), record::kOk);
  ASSERT_EQ(sum.maybe_written.size(), 1u);
  EXPECT_EQ(sum.maybe_written[0].serial_no, "00001");
  EXPECT_EQ(sum.maybe_written[0].station, "killed");
  EXPECT_EQ(sum.maybe_written[0].port, "/dev/ttyUSB9");
  EXPECT_EQ(sum.maybe_written[0].text, "stopped in its data block");
  EXPECT_EQ(record::claim("anyone:p", "00001", ""), record::kTaken) << "its identity stays taken";
  record::set_clock(nullptr);
}

struct AdmitCase {
  const char* name;
  int serial;                  // the image's: the first pager gets the range's FIRST whatever it is
  int quantity;
  std::vector<std::string> other_claims;  // serials another station is writing
  bool admitted;
  bool end;                    // the run's end (exit 5), not a fault
};

// WithParamInterface rather than TestWithParam, because OrderRunTest already brings in
// ::testing::Test.
class OrderAdmit : public OrderRunTest, public ::testing::WithParamInterface<AdmitCase> {};

TEST_P(OrderAdmit, ClaimIsAdmittedOnlyInsideTheOrder) {
  const AdmitCase& c = GetParam();
  make_order(c.serial, 1, 12, c.quantity);
  for (size_t k = 0; k < c.other_claims.size(); ++k)
    ASSERT_EQ(record::claim(("other:p" + std::to_string(k)).c_str(), c.other_claims[k], ""), record::kOk);
  job::OrderRun run;
  std::string why;
  ASSERT_EQ(job::open_run("A1", -1, {}, &run, &why), job::kRunGo) << why;
  const uint8_t before = pager.model.eeprom[102];
  const job::Outcome o = pager_of(run);
  EXPECT_EQ(o.ran, c.admitted);
  EXPECT_EQ(run.range_end, c.end);
  if (c.admitted) return;
  EXPECT_EQ(o.claim, job::Claim::refused);
  EXPECT_EQ(pager.model.eeprom[102], before) << "nothing sent";
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(record::claim("third:p", o.step.new_serial, ""), record::kOk) << "the refused claim was given back";
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderAdmit,
                         ::testing::Values(AdmitCase{"inside", 3, 10, {}, true, false},
                                           AdmitCase{"an image past the range starts at FIRST", 13, 12, {}, true, false},
                                           AdmitCase{"an image below the range starts at FIRST", 0, 12, {}, true, false},
                                           AdmitCase{"every serial in flight elsewhere: used up", 3, 12,
                                                     {"00001", "00002", "00003", "00004", "00005", "00006", "00007",
                                                      "00008", "00009", "00010", "00011", "00012"},
                                                     false, true},
                                           AdmitCase{"a pager in flight ahead fills the goal", 2, 1, {"00001"}, false, true},
                                           AdmitCase{"one in flight behind does not count", 2, 1, {"00003"}, true, false}),
                         [](const auto& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace vantiro
