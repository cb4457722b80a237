// guard.cpp: claims, so that what the station steps stays unique across the record.
//
// A claim is a row per (kind, value) in claims, whose primary key makes two
// live claims of one value impossible. The upsert takes a row only when it is
// free, lapsed or already this claimer's; the look-up of PASS rows comes after
// it, so a PASS committed while the upsert waited on its row is seen. The
// whole claim is one writer's transaction (BEGIN IMMEDIATE on SQLite). A PASS
// write ends its claimer's claim in the transaction that stores it (spool.cpp);
// a failed write keeps the claim until it lapses, for the retry. Once a
// write's data block begins its claim is spent: it never lapses, and nobody,
// its claimer neither, takes that identity again; the row that the write
// stores (a PASS, or maybe_written) then guards it instead. A claim
// drains the spool first, and what a drain leaves there still counts: a PASS
// of this station waiting in its spool is taken as if stored.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "image/pager_image.h"
#include "record/guarded.h"
#include "record/session.h"
#include "record/spool.h"

namespace vantiro::record {

namespace {

// 0 claimed, 1 taken (clash set), -1 failed (reason and retry set).
int claim_once(const std::string& claimer, const std::string values[2], std::string* clash) {
  const long long now = now_ms();
  Transaction tx;
  if (!tx.ok()) return -1;
  if (!run("DELETE FROM claims WHERE claimer = $1 AND spent = 0 AND NOT ((kind = 'serial_no' AND value = $2) OR "
           "(kind = 'capcode' AND value = $3))",
           {store::text_param(claimer), store::text_param(values[0]), store::text_param(values[1])}))
    return -1;
  auto take = [&](int g, const std::string& value, std::vector<store::Row>* rows) {
    return run("INSERT INTO claims (kind, value, claimer, expires_ms) VALUES ($1, $2, $3, $4) "
               "ON CONFLICT (kind, value) DO UPDATE SET claimer = excluded.claimer, expires_ms = excluded.expires_ms "
               "WHERE (claims.claimer = excluded.claimer AND claims.spent = 0) OR claims.expires_ms <= $5 RETURNING claimer",
               {store::text_param(kGuarded[g].kind), store::text_param(value), store::text_param(claimer),
                store::int_param(now + kLeaseMs), store::int_param(now)},
               rows);
  };
  // Other stations cannot see this station's spool: its PASS rows there are
  // held as claims of this claimer too, taken again with every claim and
  // renewed with it, until the store has them.
  for (const auto& p : mod.spooled_pass) {
    for (int g = 0; g < 2; ++g) {
      std::vector<store::Row> ignored;
      if (!p[g].empty() && !take(g, p[g], &ignored)) return -1;
    }
  }
  for (int g = 0; g < 2; ++g) {
    if (values[g].empty()) continue;
    std::vector<store::Row> rows;
    if (!take(g, values[g], &rows)) return -1;
    // No row back: another claimer's live claim holds it, or a spent one. Else
    // a PASS row may, or one that may be in a pager, stored or still in this
    // station's spool.
    bool taken = rows.empty() || std::any_of(mod.spooled_pass.begin(), mod.spooled_pass.end(),
                                             [&](const auto& p) { return p[g] == values[g]; });
    if (!taken) {
      std::vector<store::Row> pass;
      if (!run("SELECT id FROM records WHERE " + store::spent_condition() + " AND " + kGuarded[g].column +
                   " = $1" + unreleased(g, 1) + " LIMIT 1",
               {store::text_param(values[g])}, &pass))
        return -1;
      taken = !pass.empty();
    }
    if (taken) {
      if (clash) *clash = kGuarded[g].kind;
      return 1;
    }
  }
  return tx.commit() ? 0 : -1;
}

Code claim_locked(const char* claimer, const std::string& serial, const std::string& cap, std::string* clash,
                  bool drain_first) {
  if (mod.kind == Kind::off) return kOff;
  if (!connect()) return kUnreachable;
  // Spooled PASS rows count for the guard as soon as the store takes them. A
  // drain that stops short is no failure of the claim; it is said as a notice.
  if (drain_first && store_in_order(nullptr, nullptr) != kOk) {
    mod.notice = mod.reason;
    mod.reason.clear();
  }
  const std::string values[2] = {serial, cap};
  for (int attempt = 0;; ++attempt) {
    mod.retry = false;
    const int r = claim_once(claimer ? claimer : "", values, clash);
    if (r == 0) return kOk;
    if (r == 1) return kTaken;
    if (!mod.retry || attempt == 3 || store::mono_ms() > store::deadline()) {
      // A drain that lost the connection is why the claim found none.
      if (!mod.notice.empty()) mod.reason = mod.notice + "; " + mod.reason;
      return kUnreachable;
    }
  }
}

}  // namespace

Code claim(const char* claimer, const std::string& serial, const std::string& capcode, std::string* clash_field) {
  mod.reason.clear();
  mod.notice.clear();
  return claim_locked(claimer, serial, capcode, clash_field, true);
}

Code renew(const char* claimer, long long lease_ms) {
  if (const Code c = enter(); c != kOk) return c;
  // Never shortens a lease: a longer one given for a slow block stays until it ends.
  return run("UPDATE claims SET expires_ms = $1 WHERE claimer = $2 AND expires_ms < $1",
             {store::int_param(now_ms() + lease_ms), store::text_param(claimer ? claimer : "")})
             ? kOk
             : kUnreachable;
}

Code spend(const char* claimer) {
  if (const Code c = enter(); c != kOk) return c;
  return run("UPDATE claims SET spent = 1, expires_ms = $1 WHERE claimer = $2 AND spent = 0",
             {store::int_param(kNeverMs), store::text_param(claimer ? claimer : "")})
             ? kOk
             : kUnreachable;
}

Code release(const char* claimer) {
  if (const Code c = enter(); c != kOk) return c;
  // A spent claim is not the claimer's to give back: its identity may be in a pager.
  return run("DELETE FROM claims WHERE claimer = $1 AND spent = 0", {store::text_param(claimer ? claimer : "")}) ? kOk
                                                                                                   : kUnreachable;
}

bool guard_on(bool caller_default) {
  if (mod.kind == Kind::off) return false;
  if (strcasecmp(mod.guard.c_str(), "on") == 0) return true;
  if (strcasecmp(mod.guard.c_str(), "off") == 0) return false;
  return caller_default;
}

std::string step_text(const Step& s) {
  if (s.steps == 0) return "";
  if (s.clashed == "capcode") return "capcode " + s.old_capcode + " taken, now " + s.new_capcode;
  return "serial " + s.old_serial + " taken, now " + s.new_serial;
}

}  // namespace vantiro::record
