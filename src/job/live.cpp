// live.cpp: a job's hooks, teed into its port's live row.
//
// The row's writer is the command's (LiveWriters), so a long-lived gang worker
// or a --loop keeps one connection for all its pagers. The inner hooks run
// first and see exactly what they would without a live row.
#include "job/live.h"

#include <utility>

#include "link/line.h"
#include "link/transfer.h"
#include "platform/devices.h"
#include "platform/serial_ports.h"

namespace vantiro::job {

namespace p = platform;

struct LiveRow::State {
  record::LiveWriter* writer = nullptr;
  record::Live row;
  Op op = Op::read;
  bool end_due = false;  // the end is known and waits for the job's row (see the stored hook)
};

namespace {

void send(LiveRow::State& s, record::LiveState state, int percent, std::string text = {}) {
  s.row.state = state;
  s.row.percent = percent;
  s.row.text = std::move(text);
  (void)record::live_update(s.writer, s.row);
}

// The end as the ended stage left it in the row.
void send_end(LiveRow::State& s) {
  if (!s.end_due) return;
  s.end_due = false;
  (void)record::live_update(s.writer, s.row);
}

}  // namespace

record::LiveState live_state_of(Op op, link::Phase phase) {
  switch (phase) {
    case link::Phase::sending:
    case link::Phase::storing: return record::LiveState::writing;
    case link::Phase::verifying: return op == Op::write ? record::LiveState::verifying : record::LiveState::connecting;
    default: return record::LiveState::connecting;
  }
}

record::LiveState live_state_of(const Outcome& o, bool port_fault) {
  if (link::went_through(o.result) && (!o.stopped || o.held)) return record::LiveState::pass;
  if (o.result == link::kNoConnection && port_fault) return record::LiveState::port_fault;
  return record::LiveState::fail;
}

record::LiveWriter* LiveWriters::writer(const std::string& target, const char* program) {
  if (!opened_ || target != target_) {
    record::close_live(writer_);
    writer_ = record::open_live(target.c_str(), program);
    target_ = target;
    opened_ = true;
  }
  return writer_;
}

LiveRow::LiveRow(const Job& job, Hooks& hooks, record::LiveWriter* w, const std::string& order_no,
                 const std::string& operator_name) {
  // The board shows the line's writes; a read or version of a pager on the bench is no production state.
  if (job.op != Op::write || !w) return;
  state_ = std::make_shared<State>();
  state_->writer = w;
  state_->op = job.op;
  state_->row.order_no = order_no;
  state_->row.operator_name = operator_name;
  std::shared_ptr<State> s = state_;

  auto progress = std::move(hooks.progress);
  hooks.progress = [s, progress](const link::Progress& pr) {
    if (progress) progress(pr);
    const record::LiveState state = live_state_of(s->op, pr.phase);
    int percent = 0;
    if (pr.phase == link::Phase::sending && pr.total > 0) percent = pr.done * 100 / pr.total;
    if (pr.phase == link::Phase::storing) percent = 100;
    send(*s, state, percent);
  };
  auto stage = std::move(hooks.stage);
  hooks.stage = [s, stage](Stage st, const Outcome& o) {
    if (stage) stage(st, o);
    if (st == Stage::sending || (st == Stage::claimed && o.claim == Claim::refused)) {
      // The line is the job's by now; the identity is what goes out after any claim stepped it.
      const link::Line& l = link::line();
      record::Entry e = record::start(record::Mode::command, record::Operation::write,
                                      (l.device.empty() ? p::com_device(link::port_no()) : l.device).c_str());
      record::take_identity(e);
      s->row.station = e.station;
      s->row.port = e.port;
      s->row.serial_no = e.serial_no;
      s->row.capcode = e.capcodes[0];
      // A refused claim sends nothing: the port shows why it stopped.
      if (st == Stage::claimed) send(*s, record::LiveState::fail, 0, "record: " + o.claim_reason);
      else send(*s, record::LiveState::connecting, 0);
    } else if (st == Stage::claimed && o.claim == Claim::claimed && o.step.steps > 0) {
      // The guard stepped past taken identities after the connect: the row shows the one it gave.
      record::Entry e;
      record::take_identity(e);
      s->row.serial_no = e.serial_no;
      s->row.capcode = e.capcodes[0];
    } else if (st == Stage::ended) {
      if (!o.serial_no.empty() || !o.capcode.empty()) {
        s->row.serial_no = o.serial_no;
        s->row.capcode = o.capcode;
      }
      const char* fault = p::serial().fault();
      const record::LiveState state = live_state_of(o, fault != nullptr);
      s->row.state = state;
      s->row.percent = state == record::LiveState::pass ? 100 : 0;
      s->row.text.clear();
      if (state == record::LiveState::fail) s->row.text = link::result_text(o.result);
      if (state == record::LiveState::port_fault) s->row.text = fault;
      // The job's row comes first: the board's update takes the record's write lock, which
      // every port of a line shares, and a subscriber waiting on the row must not wait on it too.
      s->end_due = true;
    }
  };
  auto stored = std::move(hooks.stored);
  hooks.stored = [s, stored](const record::Entry& e, const Outcome& o) {
    if (stored) stored(e, o);
    send_end(*s);
  };
}

void live_stopped(const char* target, const char* program, const std::string& device, const std::string& order_no,
                  const std::string& operator_name, const std::string& why) {
  record::LiveWriter* w = record::open_live(target, program);
  if (!w) return;
  const record::Entry e = record::start(record::Mode::command, record::Operation::write, device.c_str());
  record::Live row;
  row.station = e.station;
  row.port = e.port;
  row.state = record::LiveState::stopped;
  row.text = why;
  row.order_no = order_no;
  row.operator_name = operator_name;
  (void)record::live_update(w, row);
  record::close_live(w);
}

LiveRow::~LiveRow() {
  if (!state_) return;
  send_end(*state_);         // a job that stored no row
  state_->writer = nullptr;  // the hooks may outlive the row; they then write nothing
}

}  // namespace vantiro::job
