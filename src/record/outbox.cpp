// outbox.cpp: the outbox table's queue, hand-out and marks.
//
// The sequence is MAX(seq) + 1 under the writers' lock: SQLite's BEGIN
// IMMEDIATE holds it already; on PostgreSQL a transaction-scoped advisory lock
// does, since a server sequence hands out numbers that commit out of order (a
// deliverer would pass a number whose row is not yet visible and never come
// back for it) and leaves gaps a receiver would take for lost rows.
#include "record/outbox.h"

#include <cstdlib>

#include "record/session.h"

namespace vantiro::record {

namespace {

constexpr long long kOutboxLockKey = 0x56414e55;  // the outbox's sequence, one writer at a time

long long number(const std::optional<std::string>& cell) { return cell ? std::atoll(cell->c_str()) : 0; }

}  // namespace

bool queue(const Entry& e) {
  if (mod.backend->postgres && !run("SELECT pg_advisory_xact_lock($1)", {store::int_param(kOutboxLockKey)}))
    return false;
  return run("INSERT INTO outbox (seq, record_id, key, queued_ms) "
             "SELECT COALESCE(MAX(seq), 0) + 1, $1, $2, $3 FROM outbox",
             {store::int_param(e.id), store::text_param(e.station + ":" + std::to_string(e.id)),
              store::int_param(now_ms())});
}

Code waiting(long long after_seq, int limit, std::vector<OutboxEntry>* out) {
  out->clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::string cols;
  // Every records column, qualified, so that entry_of reads the joined row from column 3 on.
  for (size_t at = 0; at < std::string(kColumns).size();) {
    const std::string all = kColumns;
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const size_t from = all.find_first_not_of(' ', at);
    cols += ", r." + all.substr(from, end - from);
    at = end + 1;
  }
  const bool ok = each("SELECT o.seq, o.key, o.tries" + cols +
                           " FROM outbox o JOIN records r ON r.id = o.record_id WHERE o.state = 0 AND o.seq > $1 "
                           "ORDER BY o.seq LIMIT $2",
                       {store::int_param(after_seq), store::int_param(limit)}, [&](const store::Row& r) {
                         OutboxEntry x;
                         x.seq = number(r[0]);
                         x.key = r[1].value_or("");
                         x.tries = static_cast<int>(number(r[2]));
                         x.row = entry_of(store::Row(r.begin() + 3, r.end()));
                         out->push_back(std::move(x));
                       });
  return ok ? kOk : kUnreachable;
}

Code mark(long long seq, OutboxState state, const std::string& answer) {
  if (const Code c = enter(); c != kOk) return c;
  std::vector<store::Row> rows;
  if (!run("UPDATE outbox SET state = $2, done_ms = $3, answer = $4 WHERE seq = $1 RETURNING seq",
           {store::int_param(seq), store::int_param(static_cast<int>(state)), store::int_param(now_ms()),
            store::text_param(answer)},
           &rows))
    return kUnreachable;
  return rows.empty() ? kNotFound : kOk;
}

Code note_try(long long seq) {
  if (const Code c = enter(); c != kOk) return c;
  return run("UPDATE outbox SET tries = tries + 1 WHERE seq = $1 AND state = 0", {store::int_param(seq)})
             ? kOk
             : kUnreachable;
}

Code retry_dead(long long* n) {
  *n = 0;
  if (const Code c = enter(); c != kOk) return c;
  std::vector<store::Row> rows;
  if (!run("UPDATE outbox SET state = 0, tries = 0, answer = '' WHERE state = 2 RETURNING seq", {}, &rows))
    return kUnreachable;
  *n = static_cast<long long>(rows.size());
  return kOk;
}

Code outbox_lag(OutboxLag* out) {
  *out = OutboxLag{};
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  std::vector<store::Row> rows;
  if (!run("SELECT (SELECT COUNT(*) FROM outbox WHERE state = 0), (SELECT MIN(queued_ms) FROM outbox WHERE state = 0), "
           "(SELECT COUNT(*) FROM outbox WHERE state = 2)",
           {}, &rows) ||
      rows.empty())
    return kUnreachable;
  out->waiting = number(rows[0][0]);
  if (rows[0][1]) out->seconds = std::max(0LL, now_ms() - number(rows[0][1])) / 1000.0;
  out->dead = number(rows[0][2]);
  return kOk;
}

}  // namespace vantiro::record
