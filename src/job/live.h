// live.h: a job's port on the line view, kept in the record's live table.
//
// A LiveRow wraps a write job's hooks for the length of the job: each phase
// (connecting, writing with its percentage, verifying) and the end (PASS,
// FAIL with its text, port fault; a claim the guard refused as a FAIL with
// its reason) goes to the port's live row, with the
// pager's serial number and slot-0 capcode as the job sends them. Rows are
// written at most once a second per port unless the state changes
// (record::live_update), and best effort only: a row that cannot be written
// is dropped, never spooled, and never changes the transfer.
//
//   LiveWriters   the writer a command keeps from its first job to its end, for the record a
//                 target names (VANTIRO_RECORD's rules): a worker or a --loop runs job after job,
//                 and one connection for each would be a connect a pager; nullptr with the record off
//   LiveRow(job, hooks, writer, order_no, operator_name)  wraps hooks so that they write through
//                 writer (borrowed); the row shows the order and operator ("" none) the job's rows
//                 carry; with no writer, or for a read or version, the hooks stay as they were.
//                 The end is written once the job's row is stored (after the inner stored hook),
//                 so the row and what follows it never wait on the board
//   ~LiveRow      writes an end still due (a job that stored no row); the hooks write no more,
//                 and the row stays as last written
//   live_stopped  the port's row says it stopped and why (an order complete or closed): a run
//                 that ends before its job leaves no writing row behind
#pragma once
#include <memory>
#include <string>

#include "job/job.h"
#include "record/views.h"

namespace vantiro::job {

class LiveWriters {
 public:
  LiveWriters() = default;
  ~LiveWriters() { record::close_live(writer_); }
  LiveWriters(const LiveWriters&) = delete;
  LiveWriters& operator=(const LiveWriters&) = delete;
  record::LiveWriter* writer(const std::string& target, const char* program);

 private:
  record::LiveWriter* writer_ = nullptr;
  std::string target_;
  bool opened_ = false;
};

class LiveRow {
 public:
  LiveRow(const Job& job, Hooks& hooks, record::LiveWriter* writer, const std::string& order_no = {},
          const std::string& operator_name = {});
  ~LiveRow();
  LiveRow(const LiveRow&) = delete;
  LiveRow& operator=(const LiveRow&) = delete;

  struct State;  // the row as last sent, shared with the hooks

 private:
  std::shared_ptr<State> state_;
};

void live_stopped(const char* target, const char* program, const std::string& device, const std::string& order_no,
                  const std::string& operator_name, const std::string& why);

// The live state a link phase shows for an operation, and a finished job's.
record::LiveState live_state_of(Op op, link::Phase phase);
record::LiveState live_state_of(const Outcome& o, bool port_fault);

}  // namespace vantiro::job
