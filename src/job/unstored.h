// unstored.h: what this process programmed that neither the store nor the spool took.
//
// A PASS (or a write that may have left its image in the pager) whose row is
// lost leaves nothing in the record to guard its identity, and an image file
// that could not be saved still holds it. So the front end that ran the job
// keeps the row here, a value it owns for as long as it runs, and no guarded
// write goes out until the row is stored or spooled: a spooled row guards its
// identity for this station, and reaches the store with the next drain. A gang
// keeps one per port; its worker, a process per write, says the row on its
// progress pipe before it ends.
//
//   keep_if_lost   e is kept when it guards an identity and its append lost it
//   store_unstored stores what waits, oldest first; true when nothing waits any more, else *why
//   unstored_line  the worker protocol's line of a kept row
//   unstored_entry a row back from that line's entry; false when it is not one
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/record.h"

namespace vantiro::job {

struct Unstored {
  std::vector<record::Entry> entries;
};

void keep_if_lost(Unstored& u, const record::Entry& e, record::Code stored);
bool store_unstored(Unstored& u, std::string* why);
std::string unstored_line(const record::Entry& e);
bool unstored_entry(const nlohmann::json& entry, record::Entry* e);

}  // namespace vantiro::job
