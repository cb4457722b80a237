// columns.h: an entry's fields as one table, from which its row of records
// (the INSERT and the SELECT), its JSON object (a --json row, a spool line, a
// hook's and an outbox receiver's row) and its CSV cells are all made, so
// that none of them can gain or lose a field the others lack.
//
// Each field has a kind, and the kind alone says how it is stored, written
// and read back: a text, a number, a flag, the time, an image, the six
// capcodes, the phase times. The JSON and CSV keys follow the table's order;
// the SQL names its columns in the same order.
//
//   kColumns        the records columns entry_of reads, in order (session.h)
//   columns_as      the same, each qualified by a table alias: "r.uuid, r.id, ..."
//   insert_sql      the INSERT of an entry (ON CONFLICT (uuid) DO NOTHING RETURNING id) and its parameters
//   entry_of        a row of kColumns as an entry (session.h)
//   entry_json / entry_from_json   an entry as a JSON object and back (entry_json.h)
//   json_element    one element of a --json array, exactly as the array's dump(2) sets it
//   csv_head / csv_row   the CSV (or TSV) head row and one entry's row, each with its line end
#pragma once
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"

namespace vantiro::record {

std::string columns_as(const char* alias);
std::string insert_sql(const Entry& e, std::vector<store::Param>* params);
std::string json_element(const Entry& e);
std::string csv_head(bool tsv);
std::string csv_row(const Entry& e, bool tsv);  // texts quoted (or, for TSV, their tabs blanked), controls as '?' 

}  // namespace vantiro::record
