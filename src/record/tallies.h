// tallies.h: the record's running counts, so a summary reads a few rows an hour, not every row.
//
// One tallies row per hour, station, port, order, operator, kind of row and
// text holds how many rows of that kind were stored, their milliseconds, the
// first start and the last end among them, and how many were a serial
// number's first try. A kind is the row's operation and result, with ":p" for
// a port fault, ":m" for a maybe-written write and ":r" for a rework
// ("write:7", "write:2:p"). A first try is the oldest write of a serial number
// in its order that was no port fault and no rework; a row drained late that is
// older than the first try stored takes the mark from it.
//
// tally_totals holds the same sums over every hour, for the figures of the whole record.
//
// The duplicates table names every PASS row whose serial number or slot-0
// capcode another PASS row holds too. A rework holds only what it changed (a
// reassign's new capcode, once the release of the old one names it): the
// rest its pager's older rows hold already, and two rows of one pager are no
// duplicate. A release takes out the rows that held its capcode before it.
// duplicate_counts holds,
// per field, how many values are duplicated and how many rows name them, so a
// banner's counts cost one row.
//
// Both are kept in the transaction that stores the row, and only for a row
// stored afresh (a drain that finds its row already in counts nothing), so
// they equal a count of the rows however the stations end.
//
//   kTalliesStep      the first migration's table, as stores made before the texts and first tries have it
//   kTalliesTextStep  the migration to the table above and the duplicates, both counted from every row
//   kDuplicateCountsStep the migration that ends released capcodes' duplicates and counts them all
//   kReindexScript    every count above emptied and made again from the rows (statements, for a bulk load)
//   tally_rows        the tallies' columns counted from the rows that `where` keeps, the hour as `hour` says
//   kind_of           a row's kind, as the SQL of kReindexScript names it
//   tally             inside insert's transaction: counts one row afresh; false with reason() set
//   retally           inside a transaction: a row changed in place (an audit's settle) counts under its
//                     new kind and text: both keys' tallies and totals counted again from the rows, and
//                     the duplicates its PASS raises; false with reason() set
//   reindex           the tallies and duplicates counted again from the rows, in one transaction
#pragma once
#include <string>

#include "record/record.h"

namespace vantiro::record {

extern const char kTalliesStep[];
extern const char kTalliesTextStep[];
extern const char kDuplicateCountsStep[];
extern const char kReindexScript[];
std::string tally_rows(const std::string& hour, const std::string& where);
std::string kind_of(const Entry& e);
bool tally(const Entry& e);
bool retally(const Entry& before, const Entry& after);
Code reindex();

}  // namespace vantiro::record
