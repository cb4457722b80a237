// plan.h: a customer's plan for an order: a CSV file (RFC 4180, UTF-8, an
// optional byte-order mark) with a header row, one pager per row.
//
// Columns: capcode0 (required), capcode1..capcode5 (an empty cell keeps the
// image's value), serial and customer (optional), in any order. A plan's
// capcodes go into the pager as given; the rule letters do not step them.
//
//   read_plan     the plan file's rows and SHA-256; a fault is "line N: reason"
//   parse_plan    the same for a text already read
//   check_taken   the first row whose serial number or slot-0 capcode a spent row of the record
//                 holds, as "line N: ..." in *why with kTaken; kOk when none; the record's failure
//                 (its code, and its words in *why)
//   apply_row     a row's identity into an image: its serial number when it has one, its capcodes
#pragma once
#include <string>
#include <vector>

#include "image/pager_image.h"
#include "record/plans.h"

namespace vantiro::job {

bool parse_plan(const std::string& text, std::vector<record::PlanRow>* rows, std::string* why);
bool read_plan(const std::string& path, std::vector<record::PlanRow>* rows, std::string* sha256, std::string* why);
record::Code check_taken(const std::vector<record::PlanRow>& rows, std::string* why);
void apply_row(const record::PlanRow& row, image::Image& img);

}  // namespace vantiro::job
