// access.h: how the record's files beyond record.cpp reach the store, under
// the one module lock, on a connection that is reached and migrated.
//
//   locked       runs fn under the lock once the store is reached; kOff, kUnreachable
//                (fn not called); a query (query true) of a SQLite file that does not
//                exist yet makes no file and returns when_absent
//   exec         one statement, inside fn only; false sets reason()
//   begin / commit / rollback   a transaction, inside fn only (rollback keeps the reason)
//   fail         sets reason() for a failure fn found itself
//   row_columns  the records columns, in row_entry's order
//   row_entry    one row of row_columns as an Entry
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"

namespace vantiro::record::access {

Code locked(bool query, Code when_absent, const std::function<Code()>& fn);
bool exec(const std::string& sql, const std::vector<store::Param>& params, std::vector<store::Row>* rows = nullptr);
bool begin();
bool commit();
void rollback();
void fail(const std::string& why);
std::string row_columns();
Entry row_entry(const store::Row& r);

}  // namespace vantiro::record::access
