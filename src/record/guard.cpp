// guard.cpp: claims, so that what the station steps stays unique across the record.
//
// A claim is a row per (kind, value) in claims, whose primary key makes two
// live claims of one value impossible. The upsert takes a row only when it is
// free, lapsed or already this claimer's; the look-up of PASS rows comes after
// it, so a PASS committed while the upsert waited on its row is seen. The
// whole claim is one writer's transaction (BEGIN IMMEDIATE on SQLite). A PASS
// write ends its claimer's claim in the transaction that stores it (spool.cpp);
// a failed write keeps the claim until it lapses, for the retry. Once a
// write's data block begins its claim is spent: nobody, its claimer neither,
// takes that identity again; the row that the write stores (a PASS, or
// maybe_written) then guards it instead. A spent claim is renewed while its
// write runs like any other; one whose claimer stopped renewing (killed in
// its block, or its row stored nowhere) no longer counts as a pager in
// flight, and the next claim turns it into a maybe_written row of its own,
// which keeps the identity for ever and counts toward no order. A claim
// drains the spool first, and what a drain leaves there still counts: a PASS
// of this station waiting in its spool is taken as if stored.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <tuple>

#include "image/pager_image.h"
#include "record/guarded.h"
#include "record/session.h"
#include "record/spool.h"

namespace vantiro::record {

namespace {

// 0 claimed, 1 taken (clash set), -1 failed (reason and retry set).
constexpr const char* kLapsedText = "stopped in its data block";

// Turns the spent claims whose claimers stopped renewing into maybe_written
// rows, in a transaction of its own (a claim that clashes rolls its own back).
// So does the caller's own spent claims when it claims anew: a claimer holds
// one claim, so those are of a write that ended with no row in the store (it
// was killed, and this is its station again), unless its row waits in this
// process's spool. The looks without a transaction keep the usual case,
// none, to two reads.
bool settle_lapsed(long long now, const std::string& me) {
  auto spooled = [](const std::string& kind, const std::string& value) {
    return std::any_of(mod.spooled_pass.begin(), mod.spooled_pass.end(),
                       [&](const auto& p) { return p[kind == "capcode"] == value; });
  };
  // Two looks, each along an index: the lapsed ones, and the caller's own.
  std::vector<store::Row> rows, own;
  if (!run("SELECT claimer, kind, value FROM claims WHERE spent = 1 AND expires_ms <= $1", {store::int_param(now)},
           &rows) ||
      (!me.empty() &&
       !run("SELECT claimer, kind, value FROM claims WHERE claimer = $1 AND spent = 1", {store::text_param(me)}, &own)))
    return false;
  for (store::Row& r : own)
    if (!spooled(r[1].value_or(""), r[2].value_or(""))) rows.push_back(std::move(r));
  if (rows.empty()) return true;
  // By claimer, then kind, then value as a number: a claimer's pairs line up.
  auto key = [](const store::Row& r) {
    const std::string v = r[2].value_or("");
    return std::make_tuple(r[0].value_or(""), r[1].value_or(""), v.size(), v);
  };
  std::sort(rows.begin(), rows.end(), [&](const store::Row& a, const store::Row& b) { return key(a) < key(b); });
  rows.erase(std::unique(rows.begin(), rows.end(), [&](const store::Row& a, const store::Row& b) { return key(a) == key(b); }),
             rows.end());
  Transaction tx;
  if (!tx.ok()) return false;
  for (size_t i = 0; i < rows.size();) {
    const std::string claimer = rows[i][0].value_or("");
    // A claimer's serial numbers and capcodes, each in order: a write's pair steps together.
    std::vector<std::string> of[2];
    for (; i < rows.size() && rows[i][0].value_or("") == claimer; ++i) {
      const std::string kind = rows[i][1].value_or(""), value = rows[i][2].value_or("");
      // Taken again under the writers' lock: another station may have settled it meanwhile.
      std::vector<store::Row> gone;
      if (!run("DELETE FROM claims WHERE kind = $1 AND value = $2 AND claimer = $3 AND spent = 1 RETURNING value",
               {store::text_param(kind), store::text_param(value), store::text_param(claimer)}, &gone))
        return false;
      if (!gone.empty()) of[kind == "capcode"].push_back(value);
    }
    // claimer_id is "<station>:<port>", and a port is a device path.
    const size_t cut = claimer.find(":/") != std::string::npos ? claimer.find(":/") : claimer.rfind(':');
    for (size_t k = 0; k < std::max(of[0].size(), of[1].size()); ++k) {
      Entry e;
      e.uuid = new_uuid();
      e.at_ms = now;
      e.station = cut == std::string::npos ? claimer : claimer.substr(0, cut);
      e.port = cut == std::string::npos ? "" : claimer.substr(cut + 1);
      e.mode = Mode::command;
      e.operation = Operation::write;
      e.text = kLapsedText;
      e.maybe_written = true;
      if (k < of[0].size()) e.serial_no = of[0][k];
      if (k < of[1].size()) e.capcodes[0] = of[1][k];
      if (!insert(e)) return false;
    }
  }
  return tx.commit();
}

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
               "WHERE claims.spent = 0 AND (claims.claimer = excluded.claimer OR claims.expires_ms <= $5) RETURNING claimer",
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
    // A server that timed out in the drain dropped the session: the claim takes a new one.
    if (!reconnect()) {
      mod.reason = mod.notice + "; " + mod.reason;
      return kUnreachable;
    }
  }
  const std::string values[2] = {serial, cap};
  for (int attempt = 0;; ++attempt) {
    mod.retry = false;
    if (!settle_lapsed(now_ms(), claimer ? claimer : "")) {
      if (!mod.retry || attempt == 3 || store::mono_ms() > call_end()) return kUnreachable;
      continue;
    }
    const int r = claim_once(claimer ? claimer : "", values, clash);
    if (r == 0) return kOk;
    if (r == 1) return kTaken;
    if (!mod.retry || attempt == 3 || store::mono_ms() > call_end()) {
      // A drain that lost the connection is why the claim found none.
      if (!mod.notice.empty()) mod.reason = mod.notice + "; " + mod.reason;
      return kUnreachable;
    }
  }
}

}  // namespace

Code settle() {
  if (const Code c = enter(); c != kOk) return c;
  for (int attempt = 0;; ++attempt) {
    mod.retry = false;
    if (settle_lapsed(now_ms(), "")) return kOk;
    if (!mod.retry || attempt == 3 || store::mono_ms() > call_end()) return kUnreachable;
  }
}

Code claim(const char* claimer, const std::string& serial, const std::string& capcode, std::string* clash_field) {
  mod.reason.clear();
  mod.notice.clear();
  return claim_locked(claimer, serial, capcode, clash_field, true);
}

Code held_ahead(const char* claimer, const std::vector<std::array<std::string, 2>>& ids, int* held) {
  *held = 0;
  if (const Code c = enter(); c != kOk) return c;
  if (ids.empty()) return kOk;
  // One look along the primary key for all of them: the claims no upsert of this claimer would take over.
  std::vector<store::Param> params = {store::text_param(claimer ? claimer : ""), store::int_param(now_ms())};
  std::string in[2];
  for (const auto& id : ids)
    for (int g = 0; g < 2; ++g) {
      if (id[g].empty()) continue;
      params.push_back(store::text_param(id[g]));
      in[g] += (in[g].empty() ? "$" : ", $") + std::to_string(params.size());
    }
  std::string any;
  for (int g = 0; g < 2; ++g)
    if (!in[g].empty())
      any += std::string(any.empty() ? "" : " OR ") + "(kind = '" + kGuarded[g].kind + "' AND value IN (" + in[g] + "))";
  if (any.empty()) return kOk;
  std::vector<store::Row> rows;
  if (!run("SELECT kind, value FROM claims WHERE (spent = 1 OR (claimer <> $1 AND expires_ms > $2)) AND (" + any + ")",
           params, &rows))
    return kUnreachable;
  auto taken = [&](int g, const std::string& value) {
    if (value.empty()) return false;
    for (const store::Row& r : rows)
      if (r[0].value_or("") == kGuarded[g].kind && r[1].value_or("") == value) return true;
    return std::any_of(mod.spooled_pass.begin(), mod.spooled_pass.end(), [&](const auto& p) { return p[g] == value; });
  };
  while (*held < static_cast<int>(ids.size()) && (taken(0, ids[*held][0]) || taken(1, ids[*held][1]))) ++*held;
  return kOk;
}

Code renew(const char* claimer, long long lease_ms) {
  if (const Code c = enter(); c != kOk) return c;
  // Never shortens a lease: a longer one given for a slow block stays until it ends.
  return run("UPDATE claims SET expires_ms = $1 WHERE claimer = $2 AND expires_ms < $1",
             {store::int_param(now_ms() + lease_ms), store::text_param(claimer ? claimer : "")})
             ? kOk
             : kUnreachable;
}

Code spend(const char* claimer, const std::string& serial, const std::string& capcode, long long lease_ms) {
  if (const Code c = enter(); c != kOk) return c;
  const std::string me = claimer ? claimer : "";
  // Never shortens the lease the block's start gave it.
  std::vector<store::Row> held;
  if (!run("UPDATE claims SET spent = 1, expires_ms = CASE WHEN expires_ms < $1 THEN $1 ELSE expires_ms END "
           "WHERE claimer = $2 AND spent = 0",
           {store::int_param(now_ms() + lease_ms), store::text_param(me)}) ||
      !run("SELECT kind FROM claims WHERE claimer = $1 AND ((kind = 'serial_no' AND value = $2) OR "
           "(kind = 'capcode' AND value = $3))",
           {store::text_param(me), store::text_param(serial), store::text_param(capcode)}, &held))
    return kUnreachable;
  if (held.size() < static_cast<size_t>(!serial.empty()) + static_cast<size_t>(!capcode.empty())) {
    mod.reason = "the claim lapsed before the write began, and another claimer holds it";
    return kTaken;
  }
  return kOk;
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
