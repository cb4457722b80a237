/*
 * Holds rows whose append was lost until a retry succeeds: keep_if_lost queues them,
 * store_unstored appends them again in order, and unstored_line and unstored_entry carry one
 * between processes as JSON.
 */
#include "job/unstored.h"

#include "job/worker_protocol.h"
#include "record/entry_json.h"

namespace vantiro::job {

namespace {
bool guards(const record::Entry& e) {
  return e.operation == record::Operation::write && (e.result == record::kPass || e.maybe_written);
}
}  // namespace

void keep_if_lost(Unstored& u, const record::Entry& e, record::Code stored) {
  if (stored == record::kLost && guards(e)) u.entries.push_back(e);
}

bool store_unstored(Unstored& u, std::string* why) {
  while (!u.entries.empty()) {
    record::Entry& e = u.entries.front();
    const record::Code c = record::append(e);
    if (c != record::kOk && c != record::kSpooled) {
      *why = "serial " + e.serial_no + " was programmed but is not in the record (" + record::words(c) +
             "); nothing sent until it is";
      return false;
    }
    // Erased only after its append succeeded, so a failure leaves this row and those behind it
    // queued for the next call.
    u.entries.erase(u.entries.begin());
  }
  return true;
}

std::string unstored_line(const record::Entry& e) {
  nlohmann::ordered_json j;
  j["phase"] = "unstored";
  j["entry"] = record::entry_json(e, true);
  return json_line(j);
}

bool unstored_entry(const nlohmann::json& entry, record::Entry* e) {
  return record::entry_from_json(entry, e) && guards(*e);
}

}  // namespace vantiro::job
