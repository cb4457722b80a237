// A customer's plan: the CSV reader's edge cases, every refusal of a bad plan
// as a table (each names its line), and a capcode or serial number already on
// a spent row of the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/plan.h"
#include "platform/csv.h"
#include "record/record.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;
using vantiro::job::parse_plan;

TEST(Csv, ReadsQuotesByteOrderMarkAndLineEndsAsRfc4180) {
  std::vector<vantiro::platform::CsvRecord> recs;
  int bad = 0;
  std::string why;
  ASSERT_TRUE(vantiro::platform::parse_csv("\xEF\xBB\xBF" "a,b\r\n\"x,\"\"y\"\"\",\"two\nlines\"\n\n,\n", &recs, &bad, &why))
      << why;
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].cells, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(recs[1].cells, (std::vector<std::string>{"x,\"y\"", "two\nlines"}));
  EXPECT_EQ(recs[1].line, 2);
  EXPECT_EQ(recs[2].cells, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(recs[2].line, 5);  // the quoted line end counts, the empty line is no record
  EXPECT_EQ(vantiro::platform::csv_cell("a\"b,c"), "\"a\"\"b,c\"");
  // A cell that a spreadsheet would run as a formula gets an apostrophe in front; plain digits
  // stay as they are, leading zeros included.
  EXPECT_EQ(vantiro::platform::formula_safe("=SUM(A1)"), "'=SUM(A1)");
  EXPECT_EQ(vantiro::platform::formula_safe("00501"), "00501");
}

struct Bad {
  const char* what;
  const char* text;
  const char* why;  // the whole refusal
};

const Bad kBad[] = {
    {"empty file", "", "line 1: no header row"},
    {"header only", "capcode0,customer\n", "line 2: the plan has no rows"},
    {"no capcode0", "capcode1,serial\n1000,1\n", "line 1: the header has no capcode0"},
    {"unknown column", "capcode0,colour\n1000,red\n", "line 1: unknown column \"colour\" (capcode0..capcode5, serial, customer)"},
    {"column twice", "capcode0,capcode0\n1000,1004\n", "line 1: column capcode0 twice"},
    {"too few cells", "capcode0,customer\n1000,A\n1004\n", "line 3: 1 cell, the header has 2"},
    {"too many cells", "capcode0\n1000,A\n", "line 2: 2 cells, the header has 1"},
    {"quote inside", "capcode0,customer\n1000,AC\"ME\n", "line 2: a quote inside a cell that does not start with one"},
    {"quote open", "capcode0,customer\n1000,\"ACME\n1004,B\n", "line 2: a quote is not closed"},
    {"after quote", "capcode0,customer\n1000,\"ACME\"x\n", "line 2: text after a closing quote"},
    {"not UTF-8", "capcode0,customer\n1000,A\xff\n", "line 2: not UTF-8"},
    {"capcode0 empty", "capcode0,capcode1\n,1000\n", "line 2: capcode0 is empty"},
    {"in the gap", "capcode0,capcode1\n1000,\n1004,2050000\n",
     "line 3: capcode1 2050000: outside what a slot holds (1..2031614 short, 2101249..999999999 long)"},
    {"zero", "capcode0\n0\n", "line 2: capcode0 0: outside what a slot holds (1..2031614 short, 2101249..999999999 long)"},
    {"too large", "capcode0\n1000000000\n",
     "line 2: capcode0 1000000000: outside what a slot holds (1..2031614 short, 2101249..999999999 long)"},
    {"not a number", "capcode0\n12a4\n", "line 2: capcode0 12a4: not a capcode"},
    {"duplicate capcode0", "capcode0,serial\n1000,1\n1004,2\n1000,3\n", "line 4: capcode0 0001000 is on line 2 too"},
    {"duplicate serial", "capcode0,serial\n1000,00007\n1004,7\n", "line 3: serial 00007 is on line 2 too"},
    {"serial too long", "capcode0,serial\n1000,123456\n", "line 2: serial 123456: 1 to 5 digits"},
    {"control in customer", "capcode0,customer\n1000,\"A\x1b[2J\"\n", "line 2: customer holds a control character"},
};

class PlanRefusal : public ::testing::TestWithParam<Bad> {};
INSTANTIATE_TEST_SUITE_P(Plans, PlanRefusal, ::testing::ValuesIn(kBad), [](const auto& info) {
  std::string n = info.param.what;
  // gtest accepts only letters, digits and underscores in a test name, so "not UTF-8" becomes
  // not_UTF_8. Two entries of the table must not become equal this way, since test names have to
  // be unique.
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST_P(PlanRefusal, NamesTheLineAndTheReason) {
  std::vector<r::PlanRow> rows;
  std::string why;
  EXPECT_FALSE(parse_plan(GetParam().text, &rows, &why));
  EXPECT_EQ(why, GetParam().why);
}

TEST(Plan, ReadsRowsInOrderWithEmptyCellsKeptAndSerialsPadded) {
  std::vector<r::PlanRow> rows;
  std::string why;
  // The header decides which column is which, so the columns may come in any order and capcodes
  // may be left out between others.
  ASSERT_TRUE(parse_plan("customer,serial,capcode0,capcode3\nACME,501,1200000,\n\"B, C\",,2200000,1200100\n", &rows, &why))
      << why;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row, 1);
  EXPECT_EQ(rows[0].serial_no, "00501");
  // A capcode whose column is absent and one whose cell is empty both become an empty string, and
  // each capcode keeps the index its column names.
  EXPECT_EQ(rows[0].capcodes, (std::array<std::string, 6>{"1200000", "", "", "", "", ""}));
  EXPECT_EQ(rows[1].line, 3);
  EXPECT_EQ(rows[1].customer, "B, C");
  EXPECT_EQ(rows[1].serial_no, "");
  EXPECT_EQ(rows[1].capcodes[0], "002200000");  // a long capcode as the form shows it
  EXPECT_EQ(rows[1].capcodes[3], "1200100");
}

TEST(Plan, RefusesWhatASpentRowHolds) {
  vantiro::testing::TempDir dir;
  r::open_target("vt.db", "vt");
  std::vector<r::PlanRow> rows;
  std::string why;
  ASSERT_TRUE(parse_plan("capcode0,serial\n1300000,00001\n1200000,00002\n1300004,00009\n", &rows, &why)) << why;
  // Checked against the empty record first, so the refusals below can come only from the two rows
  // added next.
  EXPECT_EQ(vantiro::job::check_taken(rows, &why), r::kOk) << why;
  // Each entry clashes with the plan in one field only: the first, a PASS, in serial 00009, the
  // second in capcode 1200000. The second did not pass, but its maybe_written mark spends its
  // identity all the same.
  for (const auto& [serial, cap, maybe] : {std::tuple{"00009", "0001000", false}, std::tuple{"00500", "1200000", true}}) {
    r::Entry e = r::start(r::Mode::command, r::Operation::write, "/dev/ttyUSB0");
    e.station = "st";
    e.result = maybe ? 3 : r::kPass;
    e.maybe_written = maybe;
    e.serial_no = serial;
    e.capcodes = {cap, "", "", "", "", ""};
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  EXPECT_EQ(vantiro::job::check_taken(rows, &why), r::kTaken);
  EXPECT_EQ(why.substr(0, 43), "line 3: capcode0 1200000 is on row 2 (maybe");
  rows.erase(rows.begin() + 1);
  EXPECT_EQ(vantiro::job::check_taken(rows, &why), r::kTaken);
  EXPECT_EQ(why.substr(0, 39), "line 4: serial 00009 is on row 1 (PASS,");
  r::reset();
}

}  // namespace
