// outbox.h: every stored row, queued for the factory's systems in the
// transaction that stores it, and delivered from there by `vantiro outbox`.
//
// Each entry has a sequence number per store, given under the writers' lock
// so that numbers follow commits with no gaps, and a key "<station>:<row
// id>" by which a receiver drops repeats. Each receiver (a sink: "webhook",
// "mqtt", or a name of its own) has a cursor, the last sequence number it has
// acknowledged or refused for good, and its dead entries: those it refused,
// with its answer, which `--retry-dead` sends again. Entries past the cursor
// are the sink's lag. One delivering process per sink: entries are handed out
// in sequence order, and the same ones again until the cursor moves.
//
//   queue          the entry of a row just inserted, in the caller's transaction (insert calls it)
//   waiting        up to limit entries past the sink's cursor, in sequence order, each with its row
//   advance        moves the sink's cursor to through and keeps the dead entries among them, in one
//                  transaction; a cursor never moves back
//   note_try       one more failed try of the entry after the cursor
//   dead_entries   up to limit of the sink's dead entries after after_seq, oldest first
//   revive         a dead entry delivered after all: no longer dead
//   outbox_lag     each sink's lag (entries, the oldest one's age) and dead count; with no sink yet,
//                  one of sink "" holding every entry
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "record/record.h"

namespace vantiro::record {

struct OutboxEntry {
  long long seq = 0;
  std::string key;          // "<station>:<row id>", the receiver's idempotency key
  std::string answer;       // a dead entry: the receiver's first line
  Entry row;                // the stored row as record list --json shows it
};

using DeadList = std::vector<std::pair<long long, std::string>>;  // (seq, answer)

bool queue(const Entry& e);  // session-level: inside insert's transaction, reason() on failure
Code waiting(const std::string& sink, int limit, std::vector<OutboxEntry>* out);  // kOk, kOff, kUnreachable
Code advance(const std::string& sink, long long through, const DeadList& dead = {});
Code note_try(const std::string& sink);
Code dead_entries(const std::string& sink, long long after_seq, int limit, std::vector<OutboxEntry>* out);
Code revive(const std::string& sink, long long seq);
Code outbox_lag(std::vector<OutboxLag>* out);  // a store that does not exist yet has an empty outbox

}  // namespace vantiro::record
