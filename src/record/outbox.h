// outbox.h: every stored row, queued for the factory's systems in the
// transaction that stores it, and delivered from there by `vantiro outbox`.
//
// Each entry has a sequence number per store, given under the writers' lock
// so that numbers follow commits with no gaps, and a key "<station>:<row
// id>" by which a receiver drops repeats. An entry waits until the delivering
// process marks it delivered (after the receiver's acknowledgement) or dead
// (a receiver that refused it for good); `--retry-dead` makes the dead wait
// again. One delivering process per store: entries are handed out in
// sequence order, and each is handed out again until it is marked.
//
//   queue          the entry of a row just inserted, in the caller's transaction (insert calls it)
//   waiting        up to limit waiting entries after seq, in sequence order, each with its row
//   mark           one entry delivered or dead (answer: the receiver's first line); kNotFound
//   retry_dead     every dead entry waiting again; *n how many
//   outbox_lag     waiting entries, the age of the oldest in seconds, and the dead count
#pragma once
#include <string>
#include <vector>

#include "record/record.h"

namespace vantiro::record {

enum class OutboxState : int { waiting = 0, delivered, dead };
inline constexpr const char* outbox_state_text[] = {"waiting", "delivered", "dead"};

struct OutboxEntry {
  long long seq = 0;
  std::string key;          // "<station>:<row id>", the receiver's idempotency key
  int tries = 0;            // deliveries already tried and not acknowledged
  Entry row;                // the stored row as record list --json shows it
};

struct OutboxLag {
  long long waiting = 0;    // entries not yet delivered (dead ones apart)
  double seconds = 0;       // how long the oldest of them has waited; 0 with none
  long long dead = 0;
};

bool queue(const Entry& e);  // session-level: inside insert's transaction, reason() on failure
Code waiting(long long after_seq, int limit, std::vector<OutboxEntry>* out);  // kOk, kOff, kUnreachable
Code mark(long long seq, OutboxState state, const std::string& answer = {});
Code note_try(long long seq);  // one more failed try of a waiting entry
Code retry_dead(long long* n);
Code outbox_lag(OutboxLag* out);  // a store that does not exist yet has an empty outbox

}  // namespace vantiro::record
