// tallies.h: the record's running counts, so a summary reads a few rows an hour, not every row.
//
// One tallies row per hour, station, port, order, operator and kind of row
// holds how many rows of that kind were stored and their milliseconds. A kind
// is the row's operation and result, with ":p" for a port fault, ":m" for a
// maybe-written write and ":r" for a rework ("write:7", "write:2:p"). Each
// row's tally is counted in the transaction that stores the row, and only for
// a row stored afresh (a drain that finds its row already in counts nothing),
// so the tallies equal a full count of the rows however the stations end.
//
//   kTalliesStep   the migration that makes the table and counts every row already stored
//   kind_of        a row's kind, as the SQL of kTallyRebuild names it
//   tally          inside insert's transaction: counts one row afresh; false with reason() set
//   reindex        the tallies counted again from the rows, in one transaction (vantiro record reindex)
#pragma once
#include <string>

#include "record/record.h"

namespace vantiro::record {

extern const char kTalliesStep[];
extern const char kTallyRebuild[];  // INSERT INTO tallies ... SELECT every row's count
std::string kind_of(const Entry& e);
bool tally(const Entry& e);
Code reindex();

}  // namespace vantiro::record
