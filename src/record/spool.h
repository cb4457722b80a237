// spool.h: storing entries through the spool (the guard drains it before a claim).
//
//   store_in_order  stores the spool, in order, then current (may be null), on a connected store;
//                   kOk, or kSpooled / kLost for current (kUnreachable without one) when the store failed part way
#pragma once
#include "record/record.h"

namespace vantiro::record {

Code store_in_order(Entry* current, const char* claimer);

}  // namespace vantiro::record
