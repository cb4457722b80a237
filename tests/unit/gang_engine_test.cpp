// The gang's engine against a double of its workers on the virtual clock: which jobs it sends,
// when it stops, ends and replaces a worker, and what it tells its front end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/engine.h"
#include "gang/port_line.h"
#include "job/exit_codes.h"
#include "job/worker_protocol.h"
#include "link/line.h"
#include "link/transfer.h"
#include "platform/test_doubles.h"
#include "shell/reset_all.h"

namespace g = vantiro::gang;
namespace p = vantiro::platform;
namespace job = vantiro::job;
namespace lk = vantiro::link;
using namespace vantiro::job::exit_codes;

namespace {

// Workers that are only what the engine asked of them: the test writes what each would print.
class FakeWorkers : public g::WorkerOps {
 public:
  struct Port {
    std::vector<job::WorkerJob> jobs;  // as sent, in order
    std::vector<std::string> pending;  // lines the next read hands over
    bool eof = false;                  // the next read finds the pipe closed
    int stops = 0, spawns = 0, ends = 0;
    int exit_code = 0;                 // what reaping the worker gives
  };
  // A double's state, changed by the engine's const calls.
  mutable std::vector<Port> ports;
  bool refuse_spawn = false;

  explicit FakeWorkers(int n) : ports(static_cast<size_t>(n)) {}

  Port& of(const g::Worker& w) const { return ports[static_cast<size_t>(w.pid - 1000)]; }

  // The port index travels in the pid, and the fd makes the engine poll it.
  bool spawn(g::Worker& w, const std::vector<std::string>& args, std::string* why) const override {
    if (refuse_spawn) {
      *why = "fork: no";
      return false;
    }
    const int i = port_of_args(args);
    w.pid = 1000 + i;
    w.fd = 100 + i;
    w.jobs = 200 + i;
    w.args = args;
    ++ports[static_cast<size_t>(i)].spawns;
    ports[static_cast<size_t>(i)].eof = false;
    return true;
  }
  // A worker says it has begun a job as it takes it: the engine reads that at its next read.
  bool send(g::Worker& w, const job::WorkerJob& j) const override {
    if (w.jobs < 0) return false;
    of(w).jobs.push_back(j);
    std::string begun = job::begun_line();
    begun.pop_back();
    of(w).pending.push_back(begun);
    return true;
  }
  bool read(g::Worker& w, std::vector<std::string>* lines) const override {
    Port& port = of(w);
    *lines = port.pending;
    port.pending.clear();
    return !port.eof;
  }
  void stop(const g::Worker& w) const override { ++of(w).stops; }
  void end(g::Worker& w) const override {
    if (w.jobs >= 0) ++of(w).ends;
    w.jobs = -1;
  }
  int reap(g::Worker& w) const override {
    const int code = of(w).exit_code;
    end(w);
    w.pid = -1;
    w.fd = -1;
    w.args.clear();
    return code;
  }

  std::vector<std::string> devices;
  int port_of_args(const std::vector<std::string>& args) const {
    for (size_t i = 0; i < devices.size(); ++i)
      for (const std::string& a : args)
        if (a == "--port=" + devices[i]) return static_cast<int>(i);
    return 0;
  }
};

std::string chomp(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The lines of one pager's write that went through, then its job's end.
std::vector<std::string> pass_lines(const char* serial, const char* capcode) {
  return {chomp(job::identity_line(serial, capcode)),
          chomp(job::progress_line(lk::Progress{lk::Phase::sending, 0, 129, 0})),
          chomp(job::progress_line(lk::Progress{lk::Phase::sending, 1, 129, 0})),
          chomp(job::result_line(lk::kWriteEnd, 1700)), chomp(job::end_line(kExitOk))};
}

struct Ended {
  int port;
  g::Outcome outcome;
  int code;
};

class EngineTest : public ::testing::Test {
 protected:
  p::Doubles* d = nullptr;
  FakeWorkers workers{2};
  g::Engine e;
  std::vector<Ended> ended;
  std::vector<std::string> notices;
  int events = 0;

  void SetUp() override {
    d = &p::install_doubles();
    vantiro::shell::reset_all();
    e.argv0 = "vantiro";
    e.image = "line.wri";
    e.delay = 4;
    for (const char* dev : {"/dev/pts/71", "/dev/pts/72"}) {
      g::PortLine l;
      l.spec = dev;
      l.device = dev;
      e.lines.push_back(l);
      workers.devices.push_back(dev);
    }
    e.workers.resize(e.lines.size());
    e.looping.assign(e.lines.size(), 0);
    e.ops = &workers;
    e.view.ended = [this](int i, g::Outcome o, int code) { ended.push_back({i, o, code}); };
    e.view.notice = [this](const std::string& t) { notices.push_back(t); };
    e.view.event = [this](int, const g::Event&) { ++events; };
  }

  // The worker of port i prints lines; the engine reads them as after a poll.
  void prints(int i, const std::vector<std::string>& lines, bool then_dies = false) {
    FakeWorkers::Port& port = workers.ports[static_cast<size_t>(i)];
    port.pending.insert(port.pending.end(), lines.begin(), lines.end());
    port.eof = then_dies;
    g::engine_output(e, i);
  }
  void advance(long long ms) { d->clock.now += ms; }
};

TEST_F(EngineTest, ALoopingPortWritesWaitsForTheSwapAndSkipsThePagerItPassed) {
  g::engine_start(e, 0, true);
  ASSERT_EQ(workers.ports[0].jobs.size(), 1u);
  EXPECT_FALSE(workers.ports[0].jobs[0].after_swap);
  EXPECT_EQ(workers.ports[0].jobs[0].unless_same, "");
  EXPECT_TRUE(g::running(e.lines[0]));
  advance(1700);
  prints(0, pass_lines("00100", "0001000"));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, g::Outcome::kPass);
  EXPECT_EQ(e.totals.pass, 1);
  EXPECT_EQ(events, 4);  // every line but the end
  // The next job went out at once, to the same worker: it waits for the swap and reads first.
  ASSERT_EQ(workers.ports[0].jobs.size(), 2u);
  EXPECT_TRUE(workers.ports[0].jobs[1].after_swap);
  EXPECT_EQ(workers.ports[0].jobs[1].unless_same, "00100:0001000");
  EXPECT_TRUE(e.lines[0].awaiting_swap);
  EXPECT_EQ(workers.ports[0].spawns, 1);
  // The other port was never started: it has no worker.
  EXPECT_EQ(workers.ports[1].spawns, 0);
  EXPECT_FALSE(g::running(e.lines[1]));
}

TEST_F(EngineTest, AStopGoesOnceTheWorkerHasBegunAndThePortDoesNotStartAgain) {
  g::engine_start(e, 0, true);
  g::engine_stop(e, 0);
  // Not before the worker has taken its job: a worker between two jobs forgets a stop.
  EXPECT_EQ(workers.ports[0].stops, 0);
  EXPECT_EQ(g::state_text(e.lines[0]), "stopping");
  prints(0, {});  // its begun line
  EXPECT_EQ(workers.ports[0].stops, 1);
  g::engine_stop(e, 0);  // a second interrupt would end the worker mid-transfer
  EXPECT_EQ(workers.ports[0].stops, 1);
  prints(0, {chomp(job::end_line(kExitInterrupted))});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, g::Outcome::kStopped);
  EXPECT_EQ(workers.ports[0].jobs.size(), 1u);  // no next job
  // The stop was this job's: the worker is kept for the next start.
  EXPECT_EQ(workers.ports[0].ends, 0);
  g::engine_start(e, 0, false);
  EXPECT_EQ(workers.ports[0].spawns, 1);
  EXPECT_EQ(workers.ports[0].jobs.size(), 2u);
  // A stop to a port at rest sends nothing.
  prints(0, pass_lines("00101", "0001001"));
  g::engine_stop(e, 0);
  EXPECT_EQ(workers.ports[0].stops, 1);
}

TEST_F(EngineTest, AStopThatCrossesTheJobsEndChangesNothingAndTheWorkerStays) {
  g::engine_start(e, 0, true);
  advance(1700);
  prints(0, {chomp(job::identity_line("00100", "0001000")), chomp(job::result_line(lk::kWriteEnd, 1700))});
  g::engine_stop(e, 0);  // sent while the worker was ending its job
  EXPECT_EQ(workers.ports[0].stops, 1);
  advance(5);
  prints(0, {chomp(job::end_line(kExitOk))});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, g::Outcome::kPass);
  // The port loops no more, and its worker is neither ended nor replaced: it forgets that stop as it
  // takes its next job, which the engine stops only once that has begun.
  EXPECT_EQ(workers.ports[0].ends, 0);
  EXPECT_TRUE(g::alive(e.workers[0]));
  EXPECT_EQ(workers.ports[0].jobs.size(), 1u);
  EXPECT_FALSE(g::running(e.lines[0]));
  advance(3000);
  g::engine_start(e, 0, true);
  EXPECT_EQ(workers.ports[0].spawns, 1);
  ASSERT_EQ(workers.ports[0].jobs.size(), 2u);
  EXPECT_EQ(workers.ports[0].jobs[1].unless_same, "00100:0001000");  // it reads first, as after any PASS
  advance(1700);
  prints(0, pass_lines("00101", "0001001"));
  EXPECT_EQ(workers.ports[0].stops, 1);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[1].outcome, g::Outcome::kPass);
  EXPECT_EQ(e.totals.pass, 2);
  EXPECT_EQ(workers.ports[0].jobs.size(), 3u);  // looping again
}

TEST_F(EngineTest, AWorkerThatDiesFailsItsPagerAndIsReplacedAtTheNextStart) {
  g::engine_start(e, 1, true);
  workers.ports[1].exit_code = 128 + 9;
  prints(1, {chomp(job::progress_line(lk::Progress{lk::Phase::sending, 40, 129, 0}))}, true);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].port, 1);
  EXPECT_EQ(ended[0].outcome, g::Outcome::kFail);
  EXPECT_EQ(ended[0].code, 137);
  EXPECT_EQ(e.totals.fail, 1);
  EXPECT_FALSE(g::alive(e.workers[1]));
  // A FAIL does not loop: the port waits for its key.
  EXPECT_FALSE(g::running(e.lines[1]));
  g::engine_start(e, 1, true);
  EXPECT_EQ(workers.ports[1].spawns, 2);
}

TEST_F(EngineTest, TheKeyOfAPortWaitingForItsSwapStartsItOverAtOnce) {
  g::engine_start(e, 0, true);
  prints(0, pass_lines("00100", "0001000"));
  ASSERT_TRUE(e.lines[0].awaiting_swap);
  g::engine_start(e, 0, true);  // the port's key while it waits
  EXPECT_EQ(workers.ports[0].stops, 0);  // the wait has not been read to begin yet
  prints(0, {});
  EXPECT_EQ(workers.ports[0].stops, 1);
  prints(0, {chomp(job::end_line(kExitInterrupted))});
  // The wait ended: the port writes again at once, with no wait for a swap (the worker's cradle check
  // still finds a pager the record holds a PASS of).
  ASSERT_EQ(workers.ports[0].jobs.size(), 3u);
  EXPECT_FALSE(workers.ports[0].jobs[2].after_swap);
  EXPECT_TRUE(g::running(e.lines[0]));
  EXPECT_EQ(workers.ports[0].spawns, 1);
}

TEST_F(EngineTest, OtherWordsForAPortBringANewWorkerAndAFailedStartIsNoPagersFail) {
  g::engine_start(e, 0, false);
  prints(0, pass_lines("00100", "0001000"));
  e.worker_extra = {"--operator=ann"};
  g::engine_start(e, 0, false);
  EXPECT_EQ(workers.ports[0].ends, 1);
  EXPECT_EQ(workers.ports[0].spawns, 2);
  ASSERT_FALSE(workers.ports[0].jobs.empty());
  // A worker that cannot be started fails the start, as a port fault would, with its reason.
  workers.refuse_spawn = true;
  ended.clear();
  g::engine_start(e, 1, false);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, kExitUsage);
  EXPECT_EQ(e.lines[1].reason, "fork: no");
  EXPECT_EQ(e.totals.pass, 1);
}

TEST_F(EngineTest, PollsOnlyTheWorkersThatLive) {
  std::vector<pollfd> fds;
  std::vector<int> port_of;
  g::engine_poll_fds(e, &fds, &port_of);
  EXPECT_TRUE(fds.empty());
  g::engine_start(e, 1, false);
  g::engine_poll_fds(e, &fds, &port_of);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].fd, 101);
  EXPECT_EQ(port_of, std::vector<int>{1});
  EXPECT_TRUE(g::engine_running(e));
}

}  // namespace
