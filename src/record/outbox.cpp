// outbox.cpp: the outbox table's queue, and each sink's cursor and dead entries.
//
// The sequence is MAX(seq) + 1 under the writers' lock: SQLite's BEGIN
// IMMEDIATE holds it already; on PostgreSQL a transaction-scoped advisory lock
// does, since a server sequence hands out numbers that commit out of order (a
// deliverer would pass a number whose row is not yet visible and never come
// back for it) and leaves gaps a receiver would take for lost rows. The lock's
// second key is the record's schema, so two records of one database never
// wait on each other's rows.
#include "record/outbox.h"

#include <algorithm>
#include <cstdlib>

#include "record/columns.h"
#include "record/session.h"
#include "record/summary.h"

namespace vantiro::record {

namespace {

constexpr long long kOutboxLockKey = 0x56414e55;  // the outbox's sequence, one writer at a time

long long number(const std::optional<std::string>& cell) { return cell ? std::atoll(cell->c_str()) : 0; }

// Every records column qualified by r., so that entry_of reads a joined row from its column `from` on.
std::string row_columns() { return ", " + columns_as("r"); }

bool entries(const std::string& sql, const std::vector<store::Param>& p, std::vector<OutboxEntry>* out) {
  return each(sql, p, [&](const store::Row& r) {
    OutboxEntry x;
    x.seq = number(r[0]);
    x.key = r[1].value_or("");
    x.answer = r[2].value_or("");
    x.row = entry_of(store::Row(r.begin() + 3, r.end()));
    out->push_back(std::move(x));
  });
}

const char* const kCursor = "COALESCE((SELECT through FROM outbox_sinks WHERE sink = $1), 0)";

}  // namespace

bool queue(const Entry& e) {
  if (mod.conn->postgres() &&
      !run("SELECT pg_advisory_xact_lock($1, hashtext(current_schema()))", {store::int_param(kOutboxLockKey)}))
    return false;
  return run("INSERT INTO outbox (seq, record_id, key, queued_ms) "
             "SELECT COALESCE(MAX(seq), 0) + 1, $1, $2, $3 FROM outbox",
             {store::int_param(e.id), store::text_param(e.station + ":" + std::to_string(e.id)),
              store::int_param(now_ms())});
}

Code waiting(const std::string& sink, int limit, std::vector<OutboxEntry>* out) {
  out->clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  return entries("SELECT o.seq, o.key, ''" + row_columns() +
                     " FROM outbox o JOIN records r ON r.id = o.record_id WHERE o.seq > " + kCursor +
                     " ORDER BY o.seq LIMIT $2",
                 {store::text_param(sink), store::int_param(limit)}, out)
             ? kOk
             : kUnreachable;
}

Code advance(const std::string& sink, long long through, const DeadList& dead) {
  if (const Code c = enter(); c != kOk) return c;
  Transaction tx;
  bool ok = tx.ok() &&
            run("INSERT INTO outbox_sinks (sink, through, tries, updated_ms) VALUES ($1, $2, 0, $3) "
                "ON CONFLICT (sink) DO UPDATE SET through = CASE WHEN excluded.through > outbox_sinks.through "
                "THEN excluded.through ELSE outbox_sinks.through END, tries = CASE WHEN excluded.through > "
                "outbox_sinks.through THEN 0 ELSE outbox_sinks.tries END, updated_ms = excluded.updated_ms",
                {store::text_param(sink), store::int_param(through), store::int_param(now_ms())});
  for (size_t i = 0; ok && i < dead.size(); ++i)
    ok = run("INSERT INTO outbox_dead (sink, seq, answer, dead_ms) VALUES ($1, $2, $3, $4) "
             "ON CONFLICT (sink, seq) DO UPDATE SET answer = excluded.answer, dead_ms = excluded.dead_ms",
             {store::text_param(sink), store::int_param(dead[i].first), store::text_param(dead[i].second),
              store::int_param(now_ms())});
  return ok && tx.commit() ? kOk : kUnreachable;
}

Code note_try(const std::string& sink) {
  if (const Code c = enter(); c != kOk) return c;
  return run("INSERT INTO outbox_sinks (sink, through, tries, updated_ms) VALUES ($1, 0, 1, $2) "
             "ON CONFLICT (sink) DO UPDATE SET tries = outbox_sinks.tries + 1, updated_ms = excluded.updated_ms",
             {store::text_param(sink), store::int_param(now_ms())})
             ? kOk
             : kUnreachable;
}

Code dead_entries(const std::string& sink, long long after_seq, int limit, std::vector<OutboxEntry>* out) {
  out->clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  return entries("SELECT o.seq, o.key, d.answer" + row_columns() +
                     " FROM outbox_dead d JOIN outbox o ON o.seq = d.seq JOIN records r ON r.id = o.record_id "
                     "WHERE d.sink = $1 AND d.seq > $3 ORDER BY d.seq LIMIT $2",
                 {store::text_param(sink), store::int_param(limit), store::int_param(after_seq)}, out)
             ? kOk
             : kUnreachable;
}

Code revive(const std::string& sink, long long seq) {
  if (const Code c = enter(); c != kOk) return c;
  return run("DELETE FROM outbox_dead WHERE sink = $1 AND seq = $2", {store::text_param(sink), store::int_param(seq)})
             ? kOk
             : kUnreachable;
}

Code outbox_lag(std::vector<OutboxLag>* out) {
  out->clear();
  bool absent = false;
  if (const Code c = enter(&absent); c != kOk) return absent ? kOk : c;
  return outbox_with(run_exec, now_ms(), out);
}

}  // namespace vantiro::record
