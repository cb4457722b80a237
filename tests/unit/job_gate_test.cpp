// The admit gate on the doubles: it runs after the read-first and the claim
// and before any data; anything but exit 0 refuses, sends nothing more, gives
// the claim back and leaves a row of its words; the claim holds while it runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "job/job.h"
#include "link/transfer.h"
#include "pager_double.h"
#include "platform/serial_ports.h"
#include "platform/test_doubles.h"
#include "record/record.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

using testing::PagerDouble;
namespace p = platform;

// Reading the pager also sends bytes, so a refused job does not leave the list empty; only these
// two values must be absent from it.
bool no_write_request(const std::vector<int>& sent) {
  return std::none_of(sent.begin(), sent.end(), [](int b) { return b == 0x65 || b == 0x77; });
}

class GateTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  PagerDouble pager;
  testing::TempDir dir;
  std::vector<job::Stage> stages;

  void SetUp() override {
    d = &p::install_doubles();
    shell::reset_all();
    image::set_file_name("/opt/station/vantiro");
    pager.install(d->serial);
    // The pager and the image get different patterns, so the pager's serial before the write is
    // not the image's 00012.
    for (int i = 0; i < 128; ++i) pager.eeprom()[i] = static_cast<uint8_t>((i * 29 + 3) & 0xFF);
    for (int i = 0; i < 128; ++i) image::data_wri[i] = (i * 11 + 5) & 0xFF;
    // Serial number 00012, stepped on a good write.
    image::data_wri[image::kSerial] = 0x00;
    // The digits lie low nibble first: 0x00 and 0x10 give 0, 0, 0, 1, and the high nibble of byte
    // 102 gives the final 2. A step to 00013 thus turns 0x25 into 0x35 and leaves the low nibble
    // alone.
    image::data_wri[image::kSerial + 1] = 0x10;
    image::data_wri[102] = 0x25;
    settings::current.sn_inc = 1;
    capcode::capcode_convert();
    // The record lives in this test's own directory, so rows and claims of one test cannot reach
    // the next.
    record::open_target((dir.path() + "/line.db").c_str(), image::file_name);
  }

  // TearDown runs before the fixture's members are destroyed, so the record lets go of its file
  // while the directory still exists.
  void TearDown() override { record::reset(); }

  job::Job gated(std::vector<std::string> argv, int deadline_ms = job::kAdmitDeadlineMs) {
    job::Job j;
    j.op = job::Op::write;
    j.mode = record::Mode::command;
    j.step = true;
    j.guard = job::Guard::default_on;
    j.gate.argv = std::move(argv);
    j.gate.deadline_ms = deadline_ms;
    j.gate.order = "A1";
    j.gate.operator_name = "kim";
    return j;
  }

  job::Outcome run(const job::Job& j) {
    job::Hooks h;
    h.stage = [this](job::Stage s, const job::Outcome&) { stages.push_back(s); };
    return job::run(j, h);
  }

  std::vector<record::Entry> rows() {
    std::vector<record::Entry> out;
    // This cannot be an ASSERT, which returns without a value and so does not compile in a
    // function that returns rows.
    EXPECT_EQ(record::list(record::Filter{}, &out), record::kOk) << record::reason();
    return out;
  }
};

struct GateCase {
  const char* name;
  std::vector<std::string> argv;
  int deadline_ms;
  std::string report;     // the outcome's refusal, "" when admitted
  // These are the report without its "admit: " prefix, and without "exit 3: " too when the gate
  // itself exited, since the status has its own field. A timeout or a failed start has no exit
  // status and keeps -1.
  std::string words;      // what the row keeps
  int status;             // the row's hook_status
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

const GateCase kGates[] = {
    {"admits", {"true"}, job::kAdmitDeadlineMs, "", "", 0},
    {"refuses_in_its_own_words", {"sh", "-c", "echo 'unit on hold' >&2; exit 3"}, job::kAdmitDeadlineMs,
     "admit: exit 3: unit on hold", "unit on hold", 3},
    {"a_hung_gate_refuses_at_its_deadline", {"sleep", "10"}, 300, "admit: timeout after 0.3 s", "timeout after 0.3 s",
     -1},
    {"a_gate_that_cannot_start_refuses", {"no-such-gate-program"}, job::kAdmitDeadlineMs,
     "admit: no-such-gate-program: no such program", "no-such-gate-program: no such program", -1},
};

// GateTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Gates : public GateTest, public ::testing::WithParamInterface<GateCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, Gates, ::testing::ValuesIn(kGates), [](const auto& info) { return std::string(info.param.name); });

TEST_P(Gates, OnlyExitZeroAdmits) {
  const GateCase& c = GetParam();
  const bool admit = c.report.empty();
  const job::Outcome o = run(gated(c.argv, c.deadline_ms));
  EXPECT_EQ(o.admit_refused, !admit);
  EXPECT_EQ(o.claim_reason, c.report);
  EXPECT_EQ(job::exit_code(o), admit ? job::kExitOk : job::kExitAdmitRefused);
  EXPECT_EQ(pager.stores, admit ? 1 : 0);
  EXPECT_EQ(no_write_request(d->serial.sent), !admit);
  EXPECT_EQ(image::data_wri[102], admit ? 0x35 : 0x25) << "only a write steps";
  const std::vector<record::Entry> r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].serial_no, "00012");
  if (admit) {
    EXPECT_EQ(r[0].result, record::kPass);
    return;
  }
  EXPECT_EQ(r[0].operation, record::Operation::read) << "nothing was written";
  EXPECT_EQ(r[0].text, job::kAdmitRefusedText);
  EXPECT_EQ(r[0].run.hook_text, c.words);
  // A missing status reads as -2, which keeps it apart from the -1 a row stores for a gate that
  // gave no exit status.
  EXPECT_EQ(r[0].run.hook_status.value_or(-2), c.status);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), job::Stage::ended), 0);
  // Another claimer can get the serial only if the refused job no longer holds it.
  EXPECT_EQ(record::claim("elsewhere:/dev/ttyUSB9", "00012", ""), record::kOk) << "the claim was given back";
}

// The gate hears the pager the read-first found, the identity about to go out, and the run.
TEST_F(GateTest, GetsThePagerTheIdentityAndTheRun) {
  // The gate saves its standard input and two environment variables, so the test can read both
  // ways in which it is told about the run.
  job::Job j = gated({"sh", "-c", "cat > gate.json; echo \"$VANTIRO_SERIAL $VANTIRO_ORDER\" > gate.env"});
  // This identity must differ from the pager's, or the read-first would end the job before the
  // gate is reached.
  j.unless_serial = "99999";
  j.unless_capcode = "0000001";
  const job::Outcome o = run(j);
  ASSERT_FALSE(o.admit_refused) << o.claim_reason;
  const nlohmann::json in = nlohmann::json::parse(dir.read("gate.json"));
  EXPECT_EQ(in["format"], 1);
  EXPECT_EQ(in["port"], p::com_device(0));
  EXPECT_EQ(in["order"], "A1");
  EXPECT_EQ(in["operator"], "kim");
  EXPECT_EQ(in["claimer"], record::claimer_id(p::com_device(0)));
  EXPECT_EQ(in["identity"]["serial_no"], "00012");
  ASSERT_TRUE(in["pager"].is_object());
  EXPECT_EQ(in["pager"]["image"].get<std::string>().size(), 256u);
  EXPECT_NE(in["pager"]["serial_no"], "00012") << "what the pager holds now, not what it will get";
  EXPECT_EQ(dir.read("gate.env"), "00012 A1\n");
}

// While the gate runs, the claim is held: another station asking for the same serial is refused.
TEST_F(GateTest, TheClaimHoldsWhileTheGateRuns) {
  const pid_t kid = fork();
  if (kid == 0) {
    // The wait puts the child's claim inside the 600 ms gate: late enough for the parent to have
    // claimed the serial, early enough for the gate to be still running.
    usleep(200 * 1000);
    // The child drops the record handle it inherited through fork, so its claim does not go
    // through the parent's.
    record::close();
    const record::Code c = record::claim("elsewhere:/dev/ttyUSB9", "00012", "");
    // A failed expectation in the child would not reach the parent's results, so the exit status
    // carries the answer. _exit also skips the exit handlers and buffered output copied from the
    // parent.
    _exit(c == record::kTaken ? 0 : 1);
  }
  const job::Outcome o = run(gated({"sleep", "0.6"}));
  int status = 0;
  waitpid(kid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another station got 00012 during the gate";
  EXPECT_FALSE(o.admit_refused);
  EXPECT_EQ(o.result, link::kWriteEnd);
}

}  // namespace
}  // namespace vantiro
