// The gang's pure parts: a worker's lines, a port's line and outcome, the totals row, the tone queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/master.h"
#include "gang/port_line.h"
#include "gang/tone_queue.h"
#include "job/unstored.h"
#include "job/worker_protocol.h"
#include "link/transfer.h"
#include "platform/test_doubles.h"
#include "record/record.h"
#include "shell/reset_all.h"

namespace g = vantiro::gang;
namespace p = vantiro::platform;
namespace job = vantiro::job;
namespace lk = vantiro::link;
namespace record = vantiro::record;

namespace {

// A worker's lines as the worker makes them (job/worker_protocol.h), without the newline.
std::string chomp(std::string line) {
  // Calling back() on an empty string is undefined, so emptiness is tested first. At most one
  // newline goes, which leaves any other trailing character for the parser to see.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}
// The arguments go into the line unclamped, so a case can send 200 of 129 or a spinner of 9 and
// check what the reader makes of it.
std::string phase_of(lk::Phase ph, int done, int total, int spinner = 0) {
  return chomp(job::progress_line(lk::Progress{ph, done, total, spinner}));
}
std::string result_of(int result, long long ms = 0) { return chomp(job::result_line(result, ms)); }
// The fault flag decides how the gang reads the line: with true it parses to kError and keeps its
// text, with false it parses to kOther and its text is dropped.
std::string said(bool fault, const char* text) { return chomp(job::said_line(fault, text)); }
std::string identity_of(const char* serial_no, const char* capcode) { return chomp(job::identity_line(serial_no, capcode)); }

// Each row states the whole event, including the fields its line does not carry: those are
// expected at kConnecting, zero counts, result -1 and empty text. A refused line must therefore
// leave nothing half-filled behind.
TEST(GangEvents, LinesOfAWorker) {
  // Well-formed lines come from the worker's own encoder; the hand-written ones
  // are what no worker of this version prints: a wrong type, a cut line, junk.
  const struct {
    std::string line;
    g::EventKind kind;
    g::WorkPhase phase;
    // These are the values after parsing, not those in the line. Done is held between 0 and total,
    // so 200 of 129 reads 129 and -5 reads 0; a total of "x" reads 0; spinner 3 is kept but 9
    // falls back to 0. For an end line, result holds the exit code, as 6 does here, and a code of
    // 256 turns the whole line into kOther.
    int done, total, spinner, result;
    // For a result this is the wording that belongs to its number, which the test's line does not
    // spell out: 7 gives "Data write end".
    const char* text;
  } cases[] = {
      {phase_of(lk::Phase::connecting, 1, 3), g::EventKind::kPhase, g::WorkPhase::kConnecting, 1, 3, 0, -1, ""},
      {phase_of(lk::Phase::sending, 58, 129), g::EventKind::kPhase, g::WorkPhase::kWriting, 58, 129, 0, -1, ""},
      {phase_of(lk::Phase::verifying, 200, 129), g::EventKind::kPhase, g::WorkPhase::kVerifying, 129, 129, 0, -1, ""},
      {phase_of(lk::Phase::storing, 0, 0, 3), g::EventKind::kPhase, g::WorkPhase::kStoring, 0, 0, 3, -1, ""},
      {phase_of(lk::Phase::storing, 0, 0, 9), g::EventKind::kPhase, g::WorkPhase::kStoring, 0, 0, 0, -1, ""},
      {result_of(7, 3120), g::EventKind::kResult, g::WorkPhase::kConnecting, 0, 0, 0, 7, "Data write end"},
      {result_of(8), g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {R"({"phase":"result","result":"7"})", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {said(true, "/dev/ttyUSB3: No such file or directory"), g::EventKind::kError, g::WorkPhase::kConnecting, 0, 0, 0, -1, "/dev/ttyUSB3: No such file or directory"},
      {R"({"phase":"writing","done":-5,"total":"x"})", g::EventKind::kPhase, g::WorkPhase::kWriting, 0, 0, 0, -1, ""},
      {said(false, "interrupted while the pager was being written"), g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {R"({"phase":"dancing"})", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {R"({"phase":"writing","done":5)", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {"[1,2]", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {"Segmentation fault", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {"", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {chomp(job::begun_line()), g::EventKind::kBegun, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {chomp(job::end_line(6)), g::EventKind::kEnd, g::WorkPhase::kConnecting, 0, 0, 0, 6, ""},
      {R"({"phase":"end","code":256})", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
      {R"({"phase":"end"})", g::EventKind::kOther, g::WorkPhase::kConnecting, 0, 0, 0, -1, ""},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the trace is what names the line that failed.
    SCOPED_TRACE(c.line);
    const g::Event e = g::parse_event(c.line);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.phase, c.phase);
    EXPECT_EQ(e.done, c.done);
    EXPECT_EQ(e.total, c.total);
    EXPECT_EQ(e.spinner, c.spinner);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.text, c.text);
  }
  // Identity lines are checked apart because the table has no columns for their two strings. Both
  // must come back as text, since a number would lose the leading zeros of 00043.
  const g::Event id = g::parse_event(identity_of("00043", "0001234"));
  EXPECT_EQ(id.kind, g::EventKind::kIdentity);
  EXPECT_EQ(id.serial_no, "00043");
  EXPECT_EQ(id.capcode, "0001234");
}

// What a port's next pager asks of its worker, and back; a line that is no job is refused.
TEST(GangEvents, JobLinesRoundTrip) {
  for (const job::WorkerJob& j : {job::WorkerJob{}, job::WorkerJob{"00042:0001234", true}}) {
    const std::string line = job::job_line(j);
    // This looks at the raw line, because chomp accepts a line with or without a newline and would
    // hide a missing one.
    ASSERT_EQ(line.back(), '\n');
    // The target starts with "x" so that the default job proves something: its empty unless_same
    // has to overwrite the old value, and a parser that skipped empty members would leave "x"
    // standing.
    job::WorkerJob back{"x", false};
    ASSERT_TRUE(job::parse_job(chomp(line), &back)) << line;
    EXPECT_EQ(back.unless_same, j.unless_same);
    EXPECT_EQ(back.after_swap, j.after_swap);
  }
  job::WorkerJob back;
  EXPECT_FALSE(job::parse_job("--unless-same=1:2", &back));
  EXPECT_FALSE(job::parse_job("[]", &back));
  // Members of the wrong type do not refuse the job as a line that is no object does. The number 5
  // reads as an empty unless_same and the string "yes" as no wait for a swap.
  ASSERT_TRUE(job::parse_job(R"({"unless_same":5,"after_swap":"yes"})", &back));
  EXPECT_EQ(back.unless_same, "");
  EXPECT_FALSE(back.after_swap);
}

// A port's run: the lines its worker printed and how it ended, to the state column and the counts.
TEST(GangPortLine, RunsToStateAndCounts) {
  // Reasons in the table begin with this path and a colon, and the state column is expected
  // without them, so l.device has to be the same string for the prefix to be recognised.
  const std::string kDev = "/dev/ttyUSB3";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    // A code of 128 plus n is reported as death by signal n, so 128 + 11 gives "signal 11". The
    // exception is 130: with a stop sent and no data begun it is a stop, otherwise the result
    // decides.
    int exit_code;    // -1: still running
    bool stop_sent;
    // Long texts are cut, here to 31 characters, which is also the length of a full progress row.
    // The bar has 14 cells and both figures round down: 58 of 129 fills 6 cells (14 * 58 / 129 =
    // 6.29) and shows 44% (44.96).
    std::string state;
    // A result of 7 counts as a pass even when the worker then exits with 4 or 130. A refusal by
    // the admit gate, exit 7, shows FAIL in the column but adds to none of the three counts.
    int pass, fail, stopped;
  } cases[] = {
      {"connecting", {phase_of(lk::Phase::connecting, 2, 3)}, -1, false, "connecting ..", 0, 0, 0},
      {"writing", {phase_of(lk::Phase::sending, 58, 129)}, -1, false, "writing   [######........]  44%", 0, 0, 0},
      {"verifying whole", {phase_of(lk::Phase::verifying, 129, 129)}, -1, false, "verifying [##############] 100%", 0, 0, 0},
      {"storing", {phase_of(lk::Phase::storing, 0, 0, 2)}, -1, false, "storing \x02", 0, 0, 0},
      {"stopping", {phase_of(lk::Phase::connecting, 1, 3)}, -1, true, "stopping", 0, 0, 0},
      {"stop sent while sending: it runs on", {phase_of(lk::Phase::sending, 3, 129)}, -1, true, "writing   [..............]   2%", 0, 0, 0},
      {"pass", {result_of(7, 9000)}, 0, false, "PASS", 1, 0, 0},
      {"pass, record not stored",
       {result_of(7), said(true, "record: disk full; the entry waits in the spool")},
       4, false, "PASS record: disk full; the ent", 1, 0, 0},
      {"pass after a clash", {said(true, "record: serial 00042 taken, now 00043"), result_of(7)}, 0, false, "PASS", 1, 0, 0},
      {"no acknowledge", {result_of(2)}, 12, false, "FAIL !! No acknowledge code !!", 0, 1, 0},
      {"port gone: its reason",
       {result_of(1), said(true, "/dev/ttyUSB3: No such file or directory")},
       11, false, "FAIL No such file or directory", 0, 1, 0},
      {"no connection after a clash: the result, not the clash",
       {said(true, "record: serial 00042 taken, now 00043"), result_of(1)},
       11, false, "FAIL !! No connection !!", 0, 1, 0},
      {"guard refused", {said(true, "record: store unreachable; nothing sent")}, 4, false, "FAIL record: store unreachable;", 0, 1, 0},
      {"the admit gate refused: said, but no pager failed",
       {said(true, "admit: exit 1: unit on hold; nothing written")}, 7, false, "FAIL admit: exit 1: unit on hol", 0, 0, 0},
      {"crashed", {phase_of(lk::Phase::sending, 3, 129)}, 128 + 11, false, "FAIL worker ended by signal 11", 0, 1, 0},
      {"killed after a word: the signal, not the word",
       {said(true, "record: serial 00042 taken, now 00043"), phase_of(lk::Phase::sending, 3, 129)},
       128 + 9, false, "FAIL worker ended by signal 9", 0, 1, 0},
      {"stopped", {result_of(2)}, 130, true, "stopped !! No acknowledge code ", 0, 0, 1},
      {"stopped after the verify",
       {phase_of(lk::Phase::verifying, 129, 129), result_of(7),
        said(false, "interrupted while the pager was being written, so the write was finished")},
       130, true, "PASS", 1, 0, 0},
      {"stop held, then the verify failed: a failure, not a stop",
       {phase_of(lk::Phase::verifying, 40, 129), result_of(5)},
       130, true, "FAIL !! Data error !!", 0, 1, 0},
      {"interrupted from outside", {result_of(2)}, 130, false, "FAIL !! No acknowledge code !!", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g::PortLine l;
    l.device = kDev;
    g::Totals t;
    g::begin(l, t, 1000);
    // The stop is set once begin has opened the run, so the case does not depend on what begin
    // does with a flag from before.
    l.stop_sent = c.stop_sent;
    for (const std::string& s : c.lines) g::apply(l, g::parse_event(s));
    // With -1 the run is left open: finish is not called, the state comes from the last phase, and
    // the counts must still be zero.
    if (c.exit_code >= 0) {
      g::finish(l, t, c.exit_code, 2000);
      EXPECT_FALSE(g::running(l));
      EXPECT_EQ(t.last_end_ms, 2000);
    } else {
      EXPECT_TRUE(g::running(l));
    }
    EXPECT_EQ(g::state_text(l), c.state);
    // The column has a fixed width, so a new wording that outgrows it would fail here even if its
    // row expected the longer text.
    EXPECT_LE(static_cast<int>(g::state_text(l).size()), g::kStateWidth);
    EXPECT_EQ(l.pass, c.pass);
    EXPECT_EQ(l.fail, c.fail);
    EXPECT_EQ(t.pass, c.pass);
    EXPECT_EQ(t.fail, c.fail);
    EXPECT_EQ(t.stopped, c.stopped);
  }
}

// Esc interrupts every worker; whether the port then counts as stopped turns on
// how far its worker said it got: a block that had begun was finished whole.
TEST(GangPortLine, AStopEndsOnlyWhatHasNotBegunToSend) {
  const struct {
    std::string last_phase;
    // The border lies between the first two progress lines of sending: 0 of 129 has not begun, 1
    // of 129 has. Storing and verifying come after it and count as begun.
    bool data_begun;
    int result;
    g::Outcome outcome;
  } cases[] = {
      {phase_of(lk::Phase::connecting, 0, 3), false, 1, g::Outcome::kStopped},
      {phase_of(lk::Phase::connecting, 3, 3), false, 1, g::Outcome::kStopped},
      {phase_of(lk::Phase::sending, 0, 129), false, 3, g::Outcome::kStopped},
      {phase_of(lk::Phase::sending, 1, 129), true, 7, g::Outcome::kPass},
      {phase_of(lk::Phase::sending, 129, 129), true, 1, g::Outcome::kFail},
      {phase_of(lk::Phase::storing, 0, 0, 1), true, 2, g::Outcome::kFail},
      {phase_of(lk::Phase::verifying, 5, 129), true, 7, g::Outcome::kPass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_phase);
    g::PortLine l;
    g::Totals t;
    g::begin(l, t, 0);
    // The calls keep the order of a real run: the phase, then the stop, then the result. The
    // result must not disturb data_begun, because finish still needs to know how far the worker
    // had got.
    g::apply(l, g::parse_event(c.last_phase));
    EXPECT_EQ(g::data_begun(l), c.data_begun);
    l.stop_sent = true;
    g::apply(l, g::parse_event(result_of(c.result)));
    EXPECT_EQ(g::data_begun(l), c.data_begun) << "the result line keeps the last phase";
    // Every row has a stop sent and exit code 130, so the outcome turns on the phase and the
    // result alone. Before the data a result of 1 is a stop; after 129 of 129 the same result is a
    // failure.
    EXPECT_EQ(g::finish(l, t, 130, 1), c.outcome);
    g::begin(l, t, 2);
    EXPECT_FALSE(g::data_begun(l)) << "a new run starts before its block";
  }
}

TEST(GangPortLine, IdentityStaysUntilTheNextOne) {
  g::PortLine l;
  g::Totals t;
  g::begin(l, t, 0);
  g::apply(l, g::parse_event(identity_of("00042", "0001000")));
  g::finish(l, t, 0, 10);
  // Beginning the second run must not clear the identity of the first; only the next identity line
  // replaces it.
  g::begin(l, t, 20);
  EXPECT_EQ(l.serial_no, "00042") << "the last programmed pager shows until the worker names the next";
  g::apply(l, g::parse_event(identity_of("00043", "0001001")));
  EXPECT_EQ(l.serial_no, "00043");
  EXPECT_EQ(l.capcode, "0001001");
  // The second run began at 20, yet the first start stays at 0. The hourly rate is measured from
  // there, so a later begin must not move it.
  EXPECT_EQ(t.first_start_ms, 0);
}

// A worker's row that the record lost stays with its port, whatever comes
// after it, until the gang has stored it; a line that is no PASS row is not kept.
TEST(GangPortLine, KeepsARowTheRecordLost) {
  g::PortLine l;
  g::Totals t;
  g::begin(l, t, 0);
  record::Entry e = record::start(record::Mode::factory, record::Operation::write, "/dev/ttyUSB3");
  e.result = record::kPass;
  e.serial_no = "00042";
  g::apply(l, g::parse_event(chomp(job::unstored_line(e))));
  // Only the result changes: serial and uuid are those of the row already kept. The second line is
  // therefore turned away for not being a PASS, and the size of 1 below holds.
  e.result = lk::kNoAck;
  g::apply(l, g::parse_event(chomp(job::unstored_line(e))));
  g::finish(l, t, 4, 10);
  // Neither finishing with exit code 4 nor beginning the next run may empty the list, since the
  // row exists nowhere else in the gang until it is stored.
  g::begin(l, t, 20);
  ASSERT_EQ(l.unstored.entries.size(), 1u);
  EXPECT_EQ(l.unstored.entries[0].serial_no, "00042");
  EXPECT_EQ(l.unstored.entries[0].uuid, e.uuid) << "the same row: stored once, whoever stores it";
}

// A port its worker found unusable is a port fault: apart from the pager FAILs and the yield.
TEST(GangPortLine, APortFaultIsNoPagerFail) {
  g::PortLine l;
  g::Totals t;
  g::begin(l, t, 0);
  // Both runs end with the same result and the same exit code 11. This line alone makes the first
  // one a port fault, while the second has an ordinary fault line in its place.
  g::apply(l, g::parse_event(chomp(job::port_fault_line("/dev/ttyUSB3: No such file or directory"))));
  g::apply(l, g::parse_event(result_of(lk::kNoConnection)));
  EXPECT_EQ(g::finish(l, t, 11, 10), g::Outcome::kFail);
  EXPECT_EQ(t.fail, 0);
  EXPECT_EQ(t.port_faults, 1);
  EXPECT_EQ(l.fail, 0);
  // The same port line is used again on purpose: the fault belongs to one run, and if it survived
  // begin the second run would be counted as a port fault too.
  g::begin(l, t, 20);
  g::apply(l, g::parse_event(said(true, "/dev/ttyUSB3: no connection")));
  g::apply(l, g::parse_event(result_of(lk::kNoConnection)));
  g::finish(l, t, 11, 30);
  EXPECT_EQ(t.fail, 1) << "a pager that does not answer is a FAIL";
  EXPECT_EQ(t.port_faults, 1);
}

TEST(GangSummary, TotalsYieldAndRate) {
  const struct {
    // The rows fill Totals by position: pass, fail, stopped, first start, last end, port faults.
    // Moving a field there would change what these numbers mean without an error from the
    // compiler.
    g::Totals t;
    // Total is pass plus fail, so 5 stopped runs beside 3 and 1 still give 4. The rate counts
    // passes over the time between first start and last end: 3 in 12000 ms is 900 per hour. It is
    // a dash when there are no passes or no time has gone by, and the yield is a dash when the
    // total is 0.
    const char* want;
  } cases[] = {
      {{}, "Total 0   PASS 0   FAIL 0   Yield -   Pagers per hour -"},
      {{0, 2, 0, 0, 5000}, "Total 2   PASS 0   FAIL 2   Yield 0.0%   Pagers per hour -"},
      {{8, 0, 0, 0, 10000}, "Total 8   PASS 8   FAIL 0   Yield 100.0%   Pagers per hour 2880"},
      {{3, 1, 5, 1000, 13000}, "Total 4   PASS 3   FAIL 1   Yield 75.0%   Pagers per hour 900"},
      {{2, 1, 0, 7, 7}, "Total 3   PASS 2   FAIL 1   Yield 66.7%   Pagers per hour -"},
      {{4, 0, 0, 0, 5000, 1}, "Total 4   PASS 4   FAIL 0   Port faults 1   Yield 100.0%   Pagers per hour 2880"},
  };
  for (const auto& c : cases) EXPECT_EQ(g::summary_text(c.t), c.want);
}

TEST(GangKeys, PortKeysBothWays) {
  // The position in this string is the port index: 0 is '1', 8 is '9', 9 is 'A' and 15 is 'G'. It
  // holds 16 keys, so raising kMaxPorts above 16 needs more letters here.
  const char want[] = "123456789ABCDEFG";
  for (int i = 0; i < g::kMaxPorts; ++i) {
    EXPECT_EQ(g::port_key(i), want[i]);
    EXPECT_EQ(g::port_of_key(want[i]), i);
    // Letters start at index 9, and each must work in lower case as well: 'c' and 'C' both give
    // 11.
    if (i >= 9) {
      EXPECT_EQ(g::port_of_key(want[i] - 'A' + 'a'), i);
    }
  }
  // '0' and 'H' are the neighbours just outside the range. The last value, 0xFF42, has the low
  // byte of 'B', so a lookup that narrowed the key to a char would wrongly answer port 10.
  for (int k : {int{'0'}, int{'H'}, int{'h'}, int{' '}, 27, 0xFF42}) EXPECT_EQ(g::port_of_key(k), -1) << k;
}

struct Tone {
  int hz;
  // Both are times on the virtual clock, not lengths: a tone of 300 ms that starts at 300 has 600
  // as its off_ms.
  long long on_ms, off_ms;
  bool operator==(const Tone&) const = default;
};

// GoogleTest finds this through the namespace of Tone and prints readable tones when two lists
// differ.
std::ostream& operator<<(std::ostream& o, const Tone& t) { return o << t.hz << "Hz " << t.on_ms << ".." << t.off_ms; }

// The loop's wake-ups: play_tones at each time it asked for, plus late ones.
std::vector<Tone> play(g::ToneQueue& q, p::Doubles& d, long long from, long long late_by) {
  long long next = from;
  // A negative answer from play_tones means the queue has nothing left to do; any other is the
  // time of its next wake-up. The clock moves before each call, so late_by delays every step.
  while (next >= 0) {
    d.clock.now = next + late_by;
    next = g::play_tones(q, d.clock.now);
  }
  std::vector<Tone> out;
  // The speaker keeps its tones from the moment the doubles were installed, so the list also holds
  // those started before play was called.
  for (const auto& t : d.speaker.tones) out.push_back({t.hz, t.on_ms, t.off_ms});
  return out;
}

TEST(GangTones, QueuedNeverOverlapNorShorten) {
  const struct {
    const char* name;
    std::vector<g::ToneKind> kinds;
    long long late_by;
    // A pass sounds for 100 ms; a fail for 200, then 300 after a pause of 100. A gap of 150
    // follows each signal, so a fail after a pass starts at 250. With wake-ups 7 ms late, the
    // first tone runs from 7 to 114 (due 107), the next is due at 264 and starts at 271.
    std::vector<Tone> want;
  } cases[] = {
      {"one pass", {g::ToneKind::kPass}, 0, {{1000, 0, 100}}},
      {"one fail: the double tone", {g::ToneKind::kFail}, 0, {{76, 0, 200}, {76, 300, 600}}},
      {"pass, fail, pass in a row: a gap after each",
       {g::ToneKind::kPass, g::ToneKind::kFail, g::ToneKind::kPass},
       0,
       {{1000, 0, 100}, {76, 250, 450}, {76, 550, 850}, {1000, 1000, 1100}}},
      {"a late loop delays, never cuts", {g::ToneKind::kPass, g::ToneKind::kPass}, 7, {{1000, 7, 114}, {1000, 271, 378}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh doubles for each row empty the speaker's list; otherwise the tones of earlier rows
    // would show up in this one.
    p::Doubles& d = p::install_doubles();
    vantiro::shell::reset_all();
    g::ToneQueue q;
    EXPECT_EQ(g::tones_due(q), -1);
    for (g::ToneKind k : c.kinds) g::queue_tone(q, k);
    EXPECT_EQ(g::tones_due(q), 0);
    EXPECT_EQ(play(q, d, 0, c.late_by), c.want);
    EXPECT_EQ(g::tones_due(q), -1);
  }
}

TEST(GangTones, AToneQueuedWhileOneSoundsWaitsForIt) {
  p::Doubles& d = p::install_doubles();
  g::ToneQueue q;
  g::queue_tone(q, g::ToneKind::kFail);
  d.clock.now = 0;
  // The first half of the double tone has just started, and the answer is the time to end it.
  EXPECT_EQ(g::play_tones(q, 0), 200);
  g::queue_tone(q, g::ToneKind::kPass);  // another port passed meanwhile
  std::vector<Tone> got = play(q, d, 200, 0);
  // The pass queued during the first half does not slip into the pause at 200. It waits for the
  // second half to end at 600 and for the gap of 150, and so starts at 750.
  EXPECT_EQ(got, (std::vector<Tone>{{76, 0, 200}, {76, 300, 600}, {1000, 750, 850}}));
}

}  // namespace

namespace {

struct AheadCase {
  const char* name;
  const char* serial_a;
  const char* capcode_a;
  const char* serial_b;
  const char* capcode_b;
  // When true the serials are compared first, and the capcodes decide only if a serial is not all
  // decimal digits, as with 0A100. Equal serials do not fall through to the capcodes: neither side
  // is then ahead.
  bool by_serial;
  bool ahead;
};

class GangMasterAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(GangMasterAhead, FurthestOnWins) {
  const AheadCase& c = GetParam();
  EXPECT_EQ(g::ahead(c.serial_a, c.capcode_a, c.serial_b, c.capcode_b, c.by_serial), c.ahead);
}

// Serials wrap after 99999, so 00001 is ahead of 99999 and not the reverse. The case names become
// test names, which GoogleTest limits to letters, digits and underscores and requires to be
// unique.
INSTANTIATE_TEST_SUITE_P(Cases, GangMasterAhead,
                         ::testing::Values(AheadCase{"higher_serial", "00103", "0002000", "00101", "0002009", true, true},
                                           AheadCase{"lower_serial", "00100", "0002009", "00101", "0002000", true, false},
                                           AheadCase{"same_serial", "00101", "0002001", "00101", "0002000", true, false},
                                           AheadCase{"over_the_wrap", "00001", "0", "99999", "0", true, true},
                                           AheadCase{"behind_the_wrap", "99999", "0", "00001", "0", true, false},
                                           AheadCase{"by_capcode", "00100", "0002005", "00100", "0002004", false, true},
                                           AheadCase{"hex_nibble_serial_falls_back_to_capcode", "0A100", "0002005",
                                                     "00100", "0002004", true, true}),
                         [](const ::testing::TestParamInfo<AheadCase>& i) { return std::string(i.param.name); });

TEST(GangEvents, SteppedLineCarriesTheImage) {
  // The image travels as two hex digits a byte, so 256 digits are 128 bytes.
  const std::string hex(256, 'A');
  const job::Event e = job::parse_event(chomp(job::stepped_line("00043", "0001235", hex)));
  EXPECT_EQ(e.kind, job::EventKind::kStepped);
  EXPECT_EQ(e.serial_no, "00043");
  EXPECT_EQ(e.capcode, "0001235");
  EXPECT_EQ(e.image, hex);
  // An image of the wrong length spoils the whole line: it becomes kOther although its serial and
  // capcode are well formed.
  EXPECT_EQ(job::parse_event(chomp(job::stepped_line("00043", "0001235", "00FF"))).kind, job::EventKind::kOther);
}

}  // namespace
