// One transfer end to end on the doubles and the virtual clock: each outcome
// to its exit code, the held stop, the guard's claim and step on a clash, a
// record that fails without changing the result, the line a job runs on, and
// the worker protocol's lines as the gang reads them back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "job/worker_protocol.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/test_doubles.h"
#include "record/record.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

using testing::PagerDouble;
namespace p = platform;

// The bytes the station sent from index from on hold no write preparation: the pager got nothing to store.
bool no_write_request(const std::vector<int>& sent, size_t from = 0) {
  for (size_t i = from; i < sent.size(); ++i)
    if (sent[i] == 0x65 || sent[i] == 0x77) return false;
  return true;
}

// --- each outcome to its exit code -------------------------------------------

struct CodeCase {
  const char* name;
  job::Outcome o;
  int code;
};

job::Outcome outcome(int result, bool stopped = false, job::Save save = job::Save::none,
                     record::Code stored = record::kOk, job::Claim claim = job::Claim::none) {
  job::Outcome o;
  o.ran = claim != job::Claim::refused;
  o.result = result;
  o.stopped = stopped;
  o.save = save;
  o.stored = stored;
  o.claim = claim;
  return o;
}

TEST(JobExitCodes, EachOutcomeToItsCode) {
  const CodeCase cases[] = {
      {"pass", outcome(link::kWriteEnd), job::kExitOk},
      {"read end", outcome(link::kReadEnd), job::kExitOk},
      {"record off is no fault", outcome(link::kReadEnd, false, job::Save::saved, record::kOff), job::kExitOk},
      {"no connection", outcome(link::kNoConnection), job::kExitTransfer + 1},
      {"no acknowledge", outcome(link::kNoAck), job::kExitTransfer + 2},
      {"no data", outcome(link::kNoData), job::kExitTransfer + 3},
      {"checksum", outcome(link::kChecksum), job::kExitTransfer + 4},
      {"data error", outcome(link::kDataError), job::kExitTransfer + 5},
      {"stopped wins over the transfer", outcome(link::kNoConnection, true), job::kExitInterrupted},
      {"a held stop still exits interrupted", outcome(link::kWriteEnd, true, job::Save::saved), job::kExitInterrupted},
      {"the transfer wins over the save", outcome(link::kNoAck, false, job::Save::failed, record::kLost), job::kExitTransfer + 2},
      {"the save wins over the record", outcome(link::kWriteEnd, false, job::Save::failed, record::kSpooled), job::kExitNotWritten},
      {"spooled", outcome(link::kWriteEnd, false, job::Save::saved, record::kSpooled), job::kExitRecord},
      {"lost", outcome(link::kReadEnd, false, job::Save::none, record::kLost), job::kExitRecord},
      {"claim refused", outcome(link::kNoError, false, job::Save::none, record::kOff, job::Claim::refused), job::kExitRecord},
      {"claimed", outcome(link::kWriteEnd, false, job::Save::saved, record::kOk, job::Claim::claimed), job::kExitOk},
      {"a reassign whose release was not stored", [] {
         job::Outcome o = outcome(link::kWriteEnd, false, job::Save::saved);
         o.release_failed = "capcode 0001000 not released: unreachable";
         return o;
       }(), job::kExitRecord},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(job::exit_code(c.o), c.code);
  }
  EXPECT_EQ(job::kExitInterrupted, p::kInterruptedExit) << "the second interrupt ends with the same code";
}

// --- running jobs on the doubles ---------------------------------------------

class JobTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  PagerDouble pager;
  testing::TempDir dir;
  std::vector<link::Phase> phases;
  std::vector<job::Stage> stages;

  void SetUp() override {
    d = &p::install_doubles();
    shell::reset_all();
    image::set_file_name("/opt/station/vantiro");
    pager.install(d->serial);
    for (int i = 0; i < 128; ++i) pager.eeprom()[i] = static_cast<uint8_t>((i * 29 + 3) & 0xFF);
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
  }

  void TearDown() override {
    record::reset();
  }

  void open_record() { record::open_target((dir.path() + "/line.db").c_str(), image::file_name); }

  std::vector<record::Entry> rows() {
    std::vector<record::Entry> out;
    EXPECT_EQ(record::list(record::Filter{}, &out), record::kOk) << record::reason();
    return out;
  }

  // Serial number 00012 (security nibble 5), stepped on a good write.
  void serial_12() {
    image::data_wri[image::kSerial] = 0x00;
    image::data_wri[image::kSerial + 1] = 0x10;
    image::data_wri[102] = 0x25;
    settings::current.sn_inc = 1;
    capcode::capcode_convert();
  }

  job::Hooks following() {
    job::Hooks h;
    h.progress = [this](const link::Progress& pr) {
      if (phases.empty() || phases.back() != pr.phase) phases.push_back(pr.phase);
    };
    h.stage = [this](job::Stage s, const job::Outcome&) { stages.push_back(s); };
    return h;
  }

  static job::Job write_job(bool step = true) {
    job::Job j;
    j.op = job::Op::write;
    j.mode = record::Mode::command;
    j.step = step;
    return j;
  }
};

TEST_F(JobTest, WriteRunsEveryStageInOrderAndSteps) {
  open_record();
  serial_12();
  job::Hooks h = following();
  const job::Outcome o = job::run(write_job(), h);
  EXPECT_TRUE(o.ran);
  EXPECT_EQ(o.result, link::kWriteEnd);
  EXPECT_FALSE(o.stopped);
  EXPECT_FALSE(o.held);
  EXPECT_EQ(o.stored, record::kOk);
  EXPECT_TRUE(o.stepped);
  EXPECT_EQ(o.ms, d->clock.now) << "from the start to the end of the break";
  EXPECT_EQ(stages, (std::vector<job::Stage>{job::Stage::sending, job::Stage::ended})) << "no guard asked";
  EXPECT_EQ(phases, (std::vector<link::Phase>{link::Phase::connecting, link::Phase::sending, link::Phase::storing,
                                              link::Phase::verifying}));
  EXPECT_EQ(pager.model.eeprom[102], 0x25) << "the pager got 00012";
  EXPECT_EQ(image::data_wri[102], 0x35) << "the image stepped to 00013 after the write";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].serial_no, "00012") << "the record holds what went out, not the step";
  EXPECT_EQ(r[0].result, link::kWriteEnd);
  EXPECT_EQ(r[0].ms, o.ms);
  EXPECT_EQ(job::exit_code(o), job::kExitOk);
}

// The headless keyboard's hold: a stop asked while holding is kept back and reported at the end.
struct StopScript {
  bool asked = false;
  bool holding = false;
  std::vector<bool> holds;
  job::Hooks hooks(int stop_at_byte) {
    job::Hooks h;
    h.progress = [this, stop_at_byte](const link::Progress& pr) {
      if (pr.phase == link::Phase::sending && pr.done == stop_at_byte) asked = true;
    };
    h.stop = [this] { return asked; };
    h.hold = [this](bool on) {
      holds.push_back(on);
      const bool kept = holding && asked;
      holding = on;
      return kept;
    };
    return h;
  }
};

// A stop before the data block ends each wait at once: the three connect
// attempts to a silent pager do not wait out their 2 s each; nothing stepped.
TEST_F(JobTest, StopBeforeTheBlockEndsTheTransfer) {
  pager.mute_from = 0;
  StopScript s;
  s.asked = true;
  job::Hooks h = s.hooks(-1);
  const job::Outcome o = job::run(write_job(), h);
  EXPECT_EQ(o.result, link::kNoConnection);
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.held);
  EXPECT_FALSE(o.stepped);
  EXPECT_LT(o.ms, 3 * 2000) << "no attempt waited for its acknowledge";
  EXPECT_EQ(s.holds, std::vector<bool>{false}) << "no block began";
  EXPECT_EQ(job::exit_code(o), job::kExitInterrupted);
}

// Once the block has begun the stop waits for the verify, and the PASS steps as any PASS does.
TEST_F(JobTest, StopDuringTheBlockIsHeld) {
  serial_12();
  StopScript s;
  job::Hooks h = s.hooks(5);
  const job::Outcome o = job::run(write_job(), h);
  EXPECT_EQ(o.result, link::kWriteEnd);
  EXPECT_TRUE(o.stopped);
  EXPECT_TRUE(o.held);
  EXPECT_TRUE(o.stepped);
  EXPECT_EQ(pager.stores, 1);
  EXPECT_EQ(pager.model.eeprom[102], 0x25) << "the pager holds what went out";
  EXPECT_EQ(image::data_wri[102], 0x35) << "stepped";
  EXPECT_EQ(s.holds, (std::vector<bool>{true, false}));
  EXPECT_EQ(job::exit_code(o), job::kExitInterrupted);
}

// A stop at each wait before the data block: the transfer ends within 0.2 s
// of it with a break, the pager stores nothing, nothing steps, and the row
// says interrupted. Times are those of a write at the default pacing to a
// pager that answers (its sending phase starts at about 0.91 s, its data
// block at about 1.5 s), or to a pager that is silent in the way named.
struct StopPhase {
  const char* name;
  const char* fault;       // the pager's fault, "none"
  int mute_from;           // PagerDouble::mute_from
  long long at_ms;         // virtual time of the stop
};

class JobStopPhases : public JobTest, public ::testing::WithParamInterface<StopPhase> {};

TEST_P(JobStopPhases, EndsAtOnceWithTheBreakAndThePagerUntouched) {
  const StopPhase& c = GetParam();
  open_record();
  serial_12();
  pager.set_fault(c.fault);
  pager.mute_from = c.mute_from;
  const std::vector<uint8_t> before(pager.eeprom(), pager.eeprom() + 128);
  // The signal's key wakes the waits, as the headless keyboard's does.
  d->keyboard.press('x', c.at_ms);
  job::Hooks h = following();
  h.stop = [this, &c] { return d->clock.now >= c.at_ms; };
  const job::Outcome o = job::run(write_job(), h);
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.held);
  EXPECT_FALSE(o.stepped);
  EXPECT_EQ(pager.stores, 0);
  EXPECT_EQ(std::vector<uint8_t>(pager.eeprom(), pager.eeprom() + 128), before);
  EXPECT_LE(o.ms - c.at_ms, 200) << "ended " << o.ms - c.at_ms << " ms after the stop";
  ASSERT_FALSE(pager.breaks.empty());
  EXPECT_GE(pager.breaks.back(), c.at_ms) << "a break after the stop";
  for (const PagerDouble::Rx& r : pager.received) EXPECT_LT(r.at_ms, c.at_ms + 60) << "nothing sent after the stop";
  EXPECT_EQ(image::data_wri[102], 0x25) << "not stepped";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, job::kInterruptedText);
  EXPECT_EQ(job::exit_code(o), job::kExitInterrupted);
}

INSTANTIATE_TEST_SUITE_P(
    EachWait, JobStopPhases,
    ::testing::Values(StopPhase{"before_anything", "none", -1, 0}, StopPhase{"in_the_first_break", "none", -1, 40},
                      StopPhase{"sending_the_connect", "none", -1, 400},
                      StopPhase{"connect_acknowledge_never_comes", "echo-no-answer", -1, 1000},
                      StopPhase{"echo_never_comes", "no-echo", -1, 1000},
                      StopPhase{"write_preparation", "none", -1, 930},
                      StopPhase{"acknowledge_of_the_preparation", "none", 12, 960},
                      StopPhase{"pauses_after_the_preparation", "none", -1, 1050},
                      StopPhase{"write_request", "none", -1, 1200},
                      StopPhase{"acknowledge_of_the_request", "none", 15, 1400}),
    [](const ::testing::TestParamInfo<StopPhase>& i) { return std::string(i.param.name); });

// A claim outlives a write slower than its lease: at pacing 1000 the write
// takes longer than record::kLeaseMs, and another claimer can't take the
// identity at any point of it.
long long virtual_wall_ms() { return 1700000000000LL + p::clock().now_ms(); }

TEST_F(JobTest, ClaimIsRenewedThroughALongWrite) {
  open_record();
  record::set_clock(virtual_wall_ms);
  serial_12();
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  j.line.delay = 1000;
  std::vector<long long> tried;
  long long next_try = 20000;
  job::Hooks h;
  h.progress = [&](const link::Progress&) {
    if (d->clock.now < next_try) return;
    next_try += 20000;
    tried.push_back(d->clock.now);
    std::string field;
    EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", "", &field), record::kTaken)
        << "at " << d->clock.now << " ms";
  };
  const job::Outcome o = job::run(j, h);
  record::set_clock(nullptr);
  EXPECT_EQ(o.claim, job::Claim::claimed);
  EXPECT_EQ(o.result, link::kWriteEnd);
  EXPECT_GT(o.ms, record::kLeaseMs + 20000) << "the write outlasts a lease";
  EXPECT_GE(tried.size(), 7u);
}

// A claim that lapsed before the block (the station stalled longer than its
// lease) and that another claimer took since is not spent as if it were
// still this write's: nothing of the image goes out.
TEST_F(JobTest, AClaimTakenMeanwhileIsNotSpent) {
  open_record();
  record::set_clock(virtual_wall_ms);
  serial_12();
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  job::Hooks h;
  h.progress = [&](const link::Progress& pr) {
    if (pr.phase != link::Phase::sending || pr.done != 0) return;
    d->clock.now += 100 * record::kLeaseMs;
    EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", ""), record::kOk);
  };
  const job::Outcome o = job::run(j, h);
  record::set_clock(nullptr);
  EXPECT_EQ(o.claim, job::Claim::refused);
  EXPECT_FALSE(o.block_begun);
  EXPECT_NE(o.claim_reason.find("another claimer holds it"), std::string::npos) << o.claim_reason;
  EXPECT_EQ(pager.stores, 0);
  EXPECT_EQ(job::exit_code(o), job::kExitRecord);
}

// A write that fails once its data block has begun may have left its
// identity in the pager: the row says maybe_written, the summary lists it,
// the claim is kept past its lease against every claimer, and the next write
// of the same image steps past it. One that failed before the block reuses it.
struct AfterBlock {
  const char* name;
  const char* fault;
  bool maybe;  // the block had begun
};

class JobFailsAfterTheBlock : public JobTest, public ::testing::WithParamInterface<AfterBlock> {};

TEST_P(JobFailsAfterTheBlock, SpendsTheIdentity) {
  const AfterBlock& c = GetParam();
  open_record();
  record::set_clock(virtual_wall_ms);
  serial_12();
  pager.set_fault(c.fault);
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  job::Hooks h;
  const job::Outcome o = job::run(j, h);
  EXPECT_FALSE(link::went_through(o.result));
  EXPECT_EQ(o.block_begun, c.maybe);
  std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].maybe_written, c.maybe);
  EXPECT_EQ(r[0].serial_no, "00012");
  record::Summary sum;
  ASSERT_EQ(record::summarize(std::nullopt, &sum), record::kOk);
  EXPECT_EQ(sum.maybe_written.size(), c.maybe ? 1u : 0u);
  EXPECT_EQ(record::summary_json(sum).find("\"maybe_written\":[{\"id\":1") != std::string::npos, c.maybe);

  // Long after any lease, and by its own claimer too.
  d->clock.now += 10 * record::kLeaseMs;
  EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", ""), c.maybe ? record::kTaken : record::kOk);
  record::release("elsewhere:/dev/ttyUSB9");
  pager.set_fault("none");
  const job::Outcome next = job::run(j, h);
  record::set_clock(nullptr);
  EXPECT_EQ(next.result, link::kWriteEnd);
  EXPECT_EQ(next.step.steps, c.maybe ? 1 : 0);
  EXPECT_EQ(pager.model.eeprom[102], c.maybe ? 0x35 : 0x25) << "the next pager got 00013, or 00012 again";
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  record::Summary after;
  ASSERT_EQ(record::summarize(std::nullopt, &after), record::kOk);
  EXPECT_TRUE(after.duplicates.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JobFailsAfterTheBlock,
    ::testing::Values(AfterBlock{"slow_store", "slow-store", true}, AfterBlock{"no_cr_after_data", "no-cr-after-data", true},
                      AfterBlock{"verify_differs", "verify-differs=5", true},
                      AfterBlock{"bad_read_checksum", "bad-read-checksum", true},
                      AfterBlock{"no_cr_after_the_request", "no-cr-after-w", false}),
    [](const ::testing::TestParamInfo<AfterBlock>& i) { return std::string(i.param.name); });

// A PASS that neither the store nor the spool took (a full disk) is kept by
// the caller, and no guarded write goes out until it is stored: the next one
// is refused with nothing sent, and once the record works again the row goes
// in first, so the image file that still holds the identity steps past it.
TEST_F(JobTest, APassTheRecordLostHoldsBackTheNextGuardedWrite) {
  const std::string good = dir.path() + "/line.db";
  dir.write("afile", "x");
  const std::string broken = dir.path() + "/afile/r.db";  // no store there
  const std::string spool = dir.path() + "/vantiro.spool";  // a folder in the spool's place: no spool either
  record::open_target(good.c_str(), image::file_name);
  serial_12();
  job::Unstored lost;
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  j.unstored = &lost;
  job::Hooks h;
  // The store goes away once the block is under way, its claim spent.
  h.progress = [&](const link::Progress& pr) {
    if (pr.phase != link::Phase::sending || pr.done != 1) return;
    record::open_target(broken.c_str(), image::file_name);
    ::mkdir(spool.c_str(), 0700);
  };
  const job::Outcome first = job::run(j, h);
  EXPECT_EQ(first.result, link::kWriteEnd);
  EXPECT_EQ(first.stored, record::kLost);
  ASSERT_EQ(lost.entries.size(), 1u);
  EXPECT_EQ(lost.entries[0].serial_no, "00012");

  h.progress = nullptr;
  serial_12();  // the image file could not be saved: it still holds 00012
  const size_t sent = d->serial.sent.size();
  const job::Outcome refused = job::run(j, h);
  EXPECT_EQ(refused.claim, job::Claim::refused);
  EXPECT_FALSE(refused.ran);
  EXPECT_NE(refused.claim_reason.find("00012"), std::string::npos) << refused.claim_reason;
  EXPECT_TRUE(no_write_request(d->serial.sent, sent)) << "nothing but the connect sent";
  EXPECT_EQ(lost.entries.size(), 1u);

  ::rmdir(spool.c_str());
  record::open_target(good.c_str(), image::file_name);
  const job::Outcome next = job::run(j, h);
  EXPECT_EQ(next.claim, job::Claim::claimed);
  EXPECT_EQ(record::step_text(next.step), "serial 00012 taken, now 00013");
  EXPECT_EQ(next.result, link::kWriteEnd);
  EXPECT_TRUE(lost.entries.empty());
  EXPECT_EQ(pager.model.eeprom[102], 0x35);
  record::Summary sum;
  ASSERT_EQ(record::summarize(std::nullopt, &sum), record::kOk);
  EXPECT_EQ(sum.total.pass, 2);
  for (const record::Duplicate& dup : sum.duplicates) EXPECT_NE(dup.field, "serial_no") << dup.value;
}

// The guard claims the image's identity and steps past one the record holds.
TEST_F(JobTest, ClaimStepsPastATakenSerial) {
  open_record();
  serial_12();
  record::Entry taken = record::start(record::Mode::factory, record::Operation::write, "/dev/other");
  taken.result = record::kPass;
  record::take_identity(taken);
  ASSERT_EQ(record::append(taken), record::kOk);

  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  job::Hooks h = following();
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.claim, job::Claim::claimed);
  EXPECT_EQ(o.step.steps, 1);
  EXPECT_EQ(record::step_text(o.step), "serial 00012 taken, now 00013");
  EXPECT_EQ(o.claimer, record::claimer_id(p::com_device(0)));
  EXPECT_EQ(stages, (std::vector<job::Stage>{job::Stage::sending, job::Stage::claimed, job::Stage::ended}))
      << "claimed once the pager answered the connect";
  EXPECT_EQ(o.result, link::kWriteEnd);
  EXPECT_EQ(pager.model.eeprom[102], 0x35) << "the pager got 00013";
  EXPECT_TRUE(o.claim_ended) << "the PASS ended the claim";
  EXPECT_EQ(image::data_wri[102], 0x45) << "and the image went on to 00014";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].serial_no, "00013");
}

// A reassign writes the pager's own serial number with the file's next capcode, claimed as a new pager's;
// the file steps past that capcode but keeps its serial, and the old capcode is released for the new row.
TEST_F(JobTest, AReassignKeepsTheSerialTakesTheNextCapcodeAndReleasesTheOld) {
  open_record();
  serial_12();
  settings::current.cap_inc = 1;
  capcode::capcode[0] = 1000;
  capcode::capcode_change();
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  j.cradle_check = true;
  job::Hooks h = following();
  const job::Outcome first = job::run(j, h);
  ASSERT_EQ(first.result, link::kWriteEnd);
  ASSERT_EQ(capcode::capcode[0], 1001) << "the file went on to the next pager";
  // Another station took 1001 meanwhile: the reassign steps past it, as a new pager would.
  record::Entry other = record::start(record::Mode::factory, record::Operation::write, "/dev/other");
  other.result = record::kPass;
  other.serial_no = "00077";
  other.capcodes[0] = "0001001";
  ASSERT_EQ(record::append(other), record::kOk) << record::reason();

  j.rework = j.reassign = true;
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.result, link::kWriteEnd);
  EXPECT_EQ(o.rework_of, first.record_id);
  EXPECT_EQ(o.step.steps, 1) << record::step_text(o.step);
  EXPECT_EQ(o.serial_no, "00012") << "the pager's own serial";
  EXPECT_EQ(o.capcode, "0001002");
  EXPECT_EQ(o.released_capcode, "0001000");
  EXPECT_EQ(exit_code(o), job::kExitOk);
  EXPECT_EQ(pager.model.eeprom[102] >> 4, 2) << "the pager keeps 00012";
  record::Entry now;
  record::take_identity(now);
  EXPECT_EQ(now.serial_no, "00013") << "the file keeps its own serial";
  EXPECT_EQ(now.capcodes[0], "0001003") << "and steps past the capcode it gave";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2].rework_of, first.record_id);
  EXPECT_EQ(r[2].capcodes[0], "0001002");
  EXPECT_EQ(r[3].operation, record::Operation::release);
  EXPECT_EQ(r[3].capcodes[0], "0001000");
  EXPECT_EQ(r[3].released_for, r[2].id);
  EXPECT_EQ(r[3].text, job::kReassignedText);
  EXPECT_EQ(r[3].id, o.release_id);
}

// A port that cannot be opened is a port fault: it claims nothing, and the
// summary counts it apart from the pager FAILs and the yield.
TEST_F(JobTest, APortThatCannotBeOpenedIsAPortFault) {
  open_record();
  serial_12();
  d->serial.fault_text = "/dev/ttyUSB0: No such file or directory";
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  j.open_first = true;
  job::Hooks h;
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.result, link::kNoConnection);
  EXPECT_TRUE(o.port_fault);
  EXPECT_EQ(o.claim, job::Claim::none);
  d->serial.fault_text = nullptr;
  pager.set_fault("echo-no-answer");
  const job::Outcome silent = job::run(j, h);
  EXPECT_FALSE(silent.port_fault) << "a port that opens but finds no pager is the pager's FAIL";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].port_fault);
  EXPECT_FALSE(r[1].port_fault);
  record::Summary sum;
  ASSERT_EQ(record::summarize(std::nullopt, &sum), record::kOk);
  EXPECT_EQ(sum.total.attempts, 1);
  EXPECT_EQ(sum.total.port_faults, 1);
  EXPECT_NE(record::summary_json(sum).find("\"port_faults\":1"), std::string::npos);
  EXPECT_NE(record::summary_text(sum).find("port faults"), std::string::npos);
  EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", ""), record::kOk) << "00012 is free";
}

// The claim waits for the pager's answer to the connect: a line with no pager claims nothing.
TEST_F(JobTest, NoPagerClaimsNothing) {
  open_record();
  serial_12();
  pager.set_fault("echo-no-answer");
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  job::Hooks h = following();
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.result, link::kNoConnection);
  EXPECT_EQ(o.claim, job::Claim::none);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), job::Stage::claimed), 0);
  EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", ""), record::kOk) << "00012 is free";
}

// A guard that cannot claim sends nothing but the connect, and leaves the image as it was.
TEST_F(JobTest, ClaimRefusedSendsNothing) {
  serial_12();
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  job::Hooks h = following();
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.claim, job::Claim::refused);
  EXPECT_FALSE(o.ran);
  EXPECT_NE(o.claim_reason.find("unable to open"), std::string::npos) << o.claim_reason;
  EXPECT_EQ(stages, (std::vector<job::Stage>{job::Stage::sending, job::Stage::claimed}));
  EXPECT_TRUE(no_write_request(d->serial.sent));
  EXPECT_EQ(pager.stores, 0);
  EXPECT_EQ(image::data_wri[102], 0x25) << "not stepped";
  EXPECT_EQ(job::exit_code(o), job::kExitRecord);
}

// The claim is the job's step between the connect and the write's preparation: a refused one
// reports no write phase (nothing is sent), and its break keeps the pauses of any break, which a
// pager needs to see the line go quiet: at pacing 100, 50 + 50 before the 0x00, as long after it,
// and 50 + 50 back at the line's speed.
TEST_F(JobTest, ARefusedClaimSendsItsBreakWithItsPausesAndNoWritePhase) {
  serial_12();
  dir.write("afile", "x");
  record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
  job::Job j = write_job();
  j.guard = job::Guard::default_on;
  j.line.delay = 100;
  job::Hooks h = following();
  long long claimed_at = -1;
  h.stage = [&](job::Stage s, const job::Outcome&) {
    stages.push_back(s);
    if (s == job::Stage::claimed) claimed_at = d->clock.now;
  };
  const job::Outcome o = job::run(j, h);
  ASSERT_EQ(o.claim, job::Claim::refused);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), link::Phase::sending), 0) << "no write phase was begun";
  ASSERT_GE(claimed_at, 0);
  EXPECT_GE(d->clock.now - claimed_at, 300) << "the break's pauses were cut short";
  EXPECT_EQ(pager.stores, 0);
}

// A record that cannot be stored never changes what the transfer did.
TEST_F(JobTest, RecordFailureNeverChangesTheResult) {
  const struct {
    job::Op op;
    int result;
  } cases[] = {{job::Op::read, link::kReadEnd}, {job::Op::write, link::kWriteEnd}, {job::Op::version, link::kReadEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    SetUp();
    serial_12();
    dir.write("afile", "x");
    record::open_target((dir.path() + "/afile/r.db").c_str(), image::file_name);
    job::Job j = write_job();
    j.op = c.op;
    job::Hooks h;
    const job::Outcome o = job::run(j, h);
    EXPECT_EQ(o.result, c.result);
    EXPECT_TRUE(o.stored == record::kSpooled || o.stored == record::kLost) << o.stored;
    EXPECT_FALSE(o.record_reason.empty());
    EXPECT_EQ(o.stepped, c.op == job::Op::write) << "a PASS steps though its record failed";
    EXPECT_EQ(job::exit_code(o), job::kExitRecord);
    record::reset();
  }
}

// A job that is not to be recorded (a trial of a caller that keeps one row of
// its own) leaves the record as it was; a recorded one names its row.
TEST_F(JobTest, OnlyARecordedJobAddsARow) {
  open_record();
  job::Job j = write_job(false);
  j.recorded = false;
  job::Hooks h;
  const job::Outcome trial = job::run(j, h);
  EXPECT_EQ(trial.result, link::kWriteEnd);
  EXPECT_EQ(trial.stored, record::kOff);
  EXPECT_EQ(trial.record_id, 0);
  EXPECT_TRUE(rows().empty());
  j.recorded = true;
  const job::Outcome kept = job::run(j, h);
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(kept.record_id, r[0].id);
}

// A job runs on its own line: its pacing, no row 25 for a headless caller,
// the device in the record; the line before comes back after it.
TEST_F(JobTest, RunsOnItsLineAndGivesTheLineBack) {
  open_record();
  link::Line before;
  before.delay = 7;
  link::use_line(before);
  job::Job j;
  j.op = job::Op::read;
  j.line.device = "/dev/ttyUSB7";
  j.line.delay = 0;
  job::Hooks h = following();
  const job::Outcome o = job::run(j, h);
  EXPECT_EQ(o.result, link::kReadEnd);
  EXPECT_EQ(p::screen_text(25), std::string(p::kCols, ' ')) << "nothing drawn on row 25";
  EXPECT_FALSE(phases.empty());
  EXPECT_EQ(link::line().delay, 7);
  EXPECT_FALSE(link::line().progress) << "the job's hooks do not outlive it";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].port, "/dev/ttyUSB7");
  // Unpaced: only the line's own times, far below the 50 ms units of the form.
  EXPECT_LT(o.ms, 800);
}

// The guard's claim on its own: what it steps past, what it refuses, and an
// image put back as it was when no identity is free.
TEST_F(JobTest, ClaimIdentitySkipsWhatTheRecordHolds) {
  constexpr int32_t kZeroSlot = -1;  // slot 0's bytes all zero: no valid capcode, so stepping cannot move it
  auto set_identity = [](int serial, int32_t cap0) {
    image::data_wri[103] = (serial / 1000 % 10) * 16 + serial / 10000 % 10;
    image::data_wri[104] = (serial / 10 % 10) * 16 + serial / 100 % 10;
    image::data_wri[102] = (serial % 10) * 16 + (image::data_wri[102] & 0x0F);
    if (cap0 == kZeroSlot) {
      for (int i = 0; i < 4; ++i) image::data_wri[i] = 0;
      capcode::capcode_convert();
      return;
    }
    capcode::capcode_convert();
    capcode::capcode[0] = cap0;
    capcode::capcode_change();
  };
  open_record();
  for (int serial : {42, 43, 90}) {
    set_identity(serial, serial == 90 ? kZeroSlot : 5000 + serial);
    record::Entry e = record::start(record::Mode::factory, record::Operation::write, "/dev/ttyUSB0");
    e.result = record::kPass;
    record::take_identity(e);
    ASSERT_EQ(record::append(e), record::kOk) << record::reason();
  }
  const struct {
    const char* what;
    int serial;
    int32_t cap0;
    int sn_inc, cap_inc;
    record::Code want;
    const char* text;       // step_text after kOk, else the reason
    int32_t cap_after;
  } cases[] = {
      {"serial taken twice", 42, 1003, 1, 1, record::kOk, "serial 00042 taken, now 00044", 1005},
      {"capcode taken", 7, 5042, 1, 1, record::kOk, "capcode 0005042 taken, now 0005044", 5044},
      {"serial not stepped, so not guarded", 42, 1003, 0, 1, record::kOk, "", 1003},
      {"nothing stepped", 43, 5043, 0, 0, record::kOk, "", 5043},
      {"invalid capcode taken", 7, kZeroSlot, 1, 1, record::kExhausted, "capcode -00032768 taken and does not step", -32768},
      {"invalid capcode taken, serial unguarded", 90, kZeroSlot, 0, 1, record::kExhausted,
       "capcode -00032768 taken and does not step", -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings::current.sn_inc = c.sn_inc;
    settings::current.cap_inc = c.cap_inc;
    set_identity(c.serial, c.cap0);
    record::Entry before;
    record::take_identity(before);
    record::Step step;
    std::string why;
    ASSERT_EQ(job::claim_identity((std::string("st-") + c.what).c_str(), &step, &why), c.want) << why;
    EXPECT_EQ(c.want == record::kOk ? record::step_text(step) : why, c.text);
    EXPECT_EQ(capcode::capcode[0], c.cap_after);
    record::Entry now;
    record::take_identity(now);
    EXPECT_EQ(now.serial_no, step.new_serial);
    if (c.want != record::kOk) {
      EXPECT_EQ(now.serial_no, before.serial_no);
      EXPECT_EQ(step.clashed, "capcode");
    }
  }
}

// --- the worker protocol: every line the encoder makes reads back as it was --

TEST(WorkerProtocol, EncodedLinesReadBack) {
  const link::Progress steps[] = {
      {link::Phase::connecting, 2, 3, 0}, {link::Phase::reading, 40, 129, 0}, {link::Phase::sending, 58, 129, 0},
      {link::Phase::storing, 0, 0, 4},    {link::Phase::verifying, 129, 129, 0}, {link::Phase::version, 0, 77, 0},
  };
  for (const link::Progress& s : steps) {
    const std::string line = job::progress_line(s);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.back(), '\n');
    const job::Event e = job::parse_event(line.substr(0, line.size() - 1));
    EXPECT_EQ(e.kind, job::EventKind::kPhase);
    EXPECT_EQ(static_cast<int>(e.phase), static_cast<int>(s.phase));
    EXPECT_EQ(e.done, s.done);
    EXPECT_EQ(e.total, s.total);
    EXPECT_EQ(e.spinner, s.spinner);
  }
  for (int r = 0; r < link::kResultCount; ++r) {
    const job::Event e = job::parse_event(job::result_line(r, 3120));
    EXPECT_EQ(e.kind, job::EventKind::kResult);
    EXPECT_EQ(e.result, r);
    EXPECT_EQ(e.text, link::error_msg[r]);
    EXPECT_EQ(e.ms, 3120);
  }
  const job::Event id = job::parse_event(job::identity_line("00043", "0001234"));
  EXPECT_EQ(id.kind, job::EventKind::kIdentity);
  EXPECT_EQ(id.serial_no, "00043");
  EXPECT_EQ(id.capcode, "0001234");
  const job::Event err = job::parse_event(job::said_line(true, "/dev/ttyUSB3: busy"));
  EXPECT_EQ(err.kind, job::EventKind::kError);
  EXPECT_EQ(err.text, "/dev/ttyUSB3: busy");
  EXPECT_EQ(job::parse_event(job::said_line(false, "news")).kind, job::EventKind::kOther) << "a notice changes nothing";
}

}  // namespace
}  // namespace vantiro
