// The line view's queries and the live rows, on a SQLite record the record
// layer itself wrote: the figures must agree with record::summarize, filters
// must select exactly, and a live row must follow its rate limit.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/store.h"
#include "record/views.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;
using vantiro::testing::TempDir;

// Milliseconds that fake_clock reports once r::set_clock has installed it. Tests move it by hand,
// so a wait of a second takes no real time. It keeps its value from test to test, so a test sets
// it before use.
long long fake_now = 0;
long long fake_clock() { return fake_now; }

constexpr long long kHour = 3600000;
// The subtraction rounds down to a whole hour, so offsets in kRows fall into predictable hours.
// 1800000000000 is already 500000 times 3600000, so nothing is taken off here, but another base
// value would be rounded.
constexpr long long kT0 = 1800000000000LL - 1800000000000LL % kHour;  // an hour's start

// One write or read attempt, kept small so the expected figures can be counted by eye. fill turns
// each into a full record entry.
struct Row {
  long long at;       // ms after kT0
  const char* station;
  const char* port;
  r::Operation op;
  // Also the index into kTexts, so it must stay within 0 to 7.
  int result;
  const char* serial;
  const char* cap0;
};

// Two stations; serial 00002 fails once then passes, 00004 passes twice (a duplicate).
const Row kRows[] = {
    {0, "line-1", "/dev/ttyUSB0", r::Operation::write, 7, "00001", "0001000"},
    {1000, "line-1", "/dev/ttyUSB0", r::Operation::write, 5, "00002", "0001001"},
    {2000, "line-1", "/dev/ttyUSB0", r::Operation::write, 7, "00002", "0001001"},
    {kHour + 10, "line-2", "/dev/ttyUSB1", r::Operation::write, 2, "00003", "0001002"},
    {kHour + 20, "line-2", "/dev/ttyUSB1", r::Operation::write, 7, "00004", "0001003"},
    {kHour + 30, "line-2", "/dev/ttyUSB1", r::Operation::write, 7, "00004", "0001004"},
    {kHour + 40, "line-2", "/dev/ttyUSB1", r::Operation::read, 6, "00009", "0001009"},
    {2 * kHour, "line-1", "/dev/ttyUSB0", r::Operation::write, 5, "00005", "0001005"},
};
// Indexed by Row::result: 7 gives "Data write end", 5 gives "!! Data error !!". The order must
// follow the result numbers, because the pareto test looks for these texts as labels.
const char* const kTexts[] = {"!! No error !!", "!! No connection !!", "!! No acknowledge code !!", "",
                              "", "!! Data error !!", "Data read end", "Data write end"};

// Writes kRows into the record target names, through the record layer.
void fill(const std::string& target) {
  r::reset();
  // The entries are appended in kRows order to a new record, so on SQLite they get ids 1 to 8. The
  // filter and image tests name rows by those ids.
  r::open_target(target.c_str(), "vt");
  for (const Row& row : kRows) {
      r::Entry e = r::start(r::Mode::factory, row.op, row.port);
      // Replaces the time that start gave the entry, so that hour and period limits do not depend
      // on when the test runs.
      e.at_ms = kT0 + row.at;
      e.station = row.station;
      e.result = row.result;
      e.text = kTexts[row.result];
      e.serial_no = row.serial;
      e.capcodes[0] = row.cap0;
      e.ms = 500;
      r::Image img{};
      // Gives the rows different first image bytes, so a test can tell whose image came back: the
      // row at 1000 ms stores 247, the one at 2000 ms stores 243. The remainder is at most 250 and
      // fits a byte.
      img[0] = static_cast<uint8_t>(row.at % 251);
      e.image_sent = img;
      // A failed ASSERT returns from fill only, which is why fill has to return void; SetUp
      // carries on after it.
      ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  r::close();
}

// A summary as JSON without the outbox's age, which the clock moves on between two reads.
std::string figures(r::Summary s) {
  for (r::OutboxLag& l : s.outbox) l.seconds = 0;
  return r::summary_json(s);
}

// Many orders asked at once, past the most one statement asks about, must get
// each its own figures: order k has k % 3 PASS rows (alternating stations) and
// k % 2 FAIL rows; its serial range spans its own values and the next
// order's, and an even one's capcode range likewise. A name asked twice gets
// its figures twice, and one no row has gets none.
void order_figures_agree(const std::string& target, r::Reader* reader) {
  constexpr int kOrders = 70;
  auto serial = [](int k, int j) { return 100 + 3 * k + j; };
  r::open_target(target.c_str(), "vt");
  for (int k = 0; k < kOrders; ++k) {
    const std::string name = "O" + std::to_string(k);
    ASSERT_EQ(r::register_order({name, "{}", 1000 + k, false, 0}), r::kOk) << r::reason();
    for (int j = 0; j < k % 3 + k % 2; ++j) {
      r::Entry e = r::start(r::Mode::command, r::Operation::write, "/dev/ttyUSB0");
      const bool pass = j < k % 3;
      e.station = "line-" + std::to_string(j % 2);
      e.result = pass ? 7 : 5;
      char v[16];
      std::snprintf(v, sizeof v, "%05d", serial(k, j));
      e.serial_no = v;
      std::snprintf(v, sizeof v, "%07d", 5000 + serial(k, j));
      e.capcodes[0] = v;
      e.run.order = name;
      ASSERT_EQ(r::append(e), r::kOk) << r::reason();
    }
  }
  r::close();
  std::vector<r::OrderAsk> asks;
  for (int k = 0; k < kOrders; ++k) {
    r::OrderAsk a{"O" + std::to_string(k)};
    a.serial_first = serial(k, 0);
    a.serial_last = serial(k + 1, 2);
    if (k % 2 == 0) {
      a.capcode_first = 5000 + serial(k, 0);
      a.capcode_last = 5000 + serial(k + 1, 2);
    }
    asks.push_back(a);
  }
  asks.push_back(r::OrderAsk{"O5"});
  asks.push_back(r::OrderAsk{"Z9"});
  std::vector<r::OrderFigures> got;
  ASSERT_EQ(r::order_figures(reader, asks, &got), r::kOk) << r::reader_reason(reader);
  ASSERT_EQ(got.size(), asks.size());
  auto values = [](const std::vector<r::Entry>& held, bool serials) {
    std::string out;
    for (const r::Entry& e : held) out += (serials ? e.serial_no : e.capcodes[0]) + " ";
    return out;
  };
  for (int k = 0; k < kOrders; ++k) {
    const r::OrderCounts& n = got[k].counts;
    EXPECT_EQ(n.total.done, k % 3) << "O" << k;
    EXPECT_EQ(n.total.failed, k % 2) << "O" << k;
    char v[16];
    std::snprintf(v, sizeof v, "%05d", serial(k, k % 3 - 1));
    EXPECT_EQ(n.total.last_serial, k % 3 ? v : "") << "O" << k;
    for (const r::OrderTally& t : n.stations) EXPECT_EQ(t.done > 0, !t.last_serial.empty()) << "O" << k << " " << t.station;
    // The PASS rows of this order and the next hold the range, oldest of each value first.
    std::string serials, capcodes;
    for (int o = k; o <= k + 1 && o < kOrders; ++o)
      for (int j = 0; j < o % 3; ++j) {
        std::snprintf(v, sizeof v, "%05d ", serial(o, j));
        serials += v;
        std::snprintf(v, sizeof v, "%07d ", 5000 + serial(o, j));
        capcodes += v;
      }
    EXPECT_EQ(values(got[k].held[0], true), serials) << "O" << k;
    EXPECT_EQ(values(got[k].held[1], false), k % 2 == 0 ? capcodes : "") << "O" << k;
    std::vector<r::Entry> one;
    ASSERT_EQ(r::range_holders(reader, true, asks[k].serial_first, asks[k].serial_last, &one), r::kOk);
    EXPECT_EQ(values(one, true), serials) << "O" << k << " asked alone";
  }
  EXPECT_EQ(got[kOrders].counts.total.done, got[5].counts.total.done);
  EXPECT_EQ(got[kOrders].counts.total.failed, 1);
  EXPECT_TRUE(got[kOrders].held[0].empty());
  EXPECT_EQ(got[kOrders + 1].counts.total.done + got[kOrders + 1].counts.total.failed, 0);
  EXPECT_TRUE(got[kOrders + 1].counts.stations.empty());
}

// Gives each test its own directory with a freshly filled line.db and a reader on it. The record
// is filled through the record layer's global state, while the views take the reader as an
// argument, so both can be asked about the same file.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    fill(dir_.path() + "/line.db");
    // Opened only after fill has closed the record, so the reader starts on a complete set of
    // rows.
    reader_ = r::open_reader((dir_.path() + "/line.db").c_str(), "vt");
  }
  void TearDown() override {
    r::close_reader(reader_);
    // The clock and the record layer's target are global and would leak into the next test. The
    // live test leaves fake_clock installed and relies on this line.
    r::set_clock(nullptr);
    r::reset();
  }
  TempDir dir_;
  r::Reader* reader_ = nullptr;
};

TEST_F(Views, SummaryAgreesWithTheRecordLayer) {
  r::open_target((dir_.path() + "/line.db").c_str(), "vt");
  for (std::optional<long long> since : {std::optional<long long>{}, std::optional<long long>{kT0 + kHour}}) {
    r::Summary want, got;
    ASSERT_EQ(r::summarize(since, &want), r::kOk);
    ASSERT_EQ(r::summary(reader_, since, &got), r::kOk) << r::reader_reason(reader_);
    EXPECT_EQ(figures(got), figures(want));
  }
  r::Summary all;
  ASSERT_EQ(r::summary(reader_, std::nullopt, &all), r::kOk);
  EXPECT_EQ(all.total.attempts, 7);
  EXPECT_EQ(all.total.pass, 4);
  ASSERT_EQ(all.duplicates.size(), 1u);
  EXPECT_EQ(all.duplicates[0].value, "00004");
}

// The line view and `record summary` are one summary: with work orders, PASS rows of no identity (which
// are no duplicates), a maybe-written write and a port fault, every figure agrees.
TEST_F(Views, SummaryWithOrdersAndEmptyIdentitiesAgreesWithTheRecordLayer) {
  r::open_target((dir_.path() + "/line.db").c_str(), "vt");
  const struct {
    const char *order, *station, *serial, *cap0;
    int result;
    bool maybe_written, port_fault;
  } writes[] = {{"A1", "line-1", "00011", "0002011", 5, true, false}, {"A1", "line-1", "00011", "0002011", 7, false, false},
                {"A1", "line-3", "00012", "0002012", 7, false, false}, {"", "line-3", "", "", 7, false, false},
                {"", "line-3", "", "", 7, false, false},            {"A1", "line-3", "", "", 1, false, true}};
  long long at = kT0 + 3 * kHour;
  for (const auto& w : writes) {
    r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB2");
    e.at_ms = at += 1000;
    e.ms = 400;
    e.station = w.station;
    e.result = w.result;
    e.text = kTexts[w.result];
    e.serial_no = w.serial;
    e.capcodes[0] = w.cap0;
    e.run.order = w.order;
    e.maybe_written = w.maybe_written;
    e.port_fault = w.port_fault;
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  for (std::optional<long long> since : {std::optional<long long>{}, std::optional<long long>{kT0 + 3 * kHour}}) {
    r::Summary want, got;
    ASSERT_EQ(r::summarize(since, &want), r::kOk);
    ASSERT_EQ(r::summary(reader_, since, &got), r::kOk) << r::reader_reason(reader_);
    EXPECT_EQ(figures(got), figures(want));
  }
  r::Summary all;
  ASSERT_EQ(r::summary(reader_, std::nullopt, &all), r::kOk);
  ASSERT_EQ(all.orders.size(), 1u);
  EXPECT_EQ(all.orders[0].order, "A1");
  EXPECT_EQ(all.orders[0].serials, 2);
  EXPECT_EQ(all.orders[0].first_pass, 1) << "00011 failed first, 00012 passed first";
  EXPECT_EQ(all.maybe_written.size(), 1u);
  EXPECT_EQ(all.total.port_faults, 1);
  ASSERT_EQ(all.duplicates.size(), 1u) << "two PASS rows of no identity are no duplicate";
  EXPECT_EQ(all.duplicates[0].value, "00004");
}

TEST_F(Views, OrdersAgreeWithTheRecordLayer) {
  std::vector<r::OrderRow> none;
  // With no order registered the answer is an empty list and kOk, not an error.
  ASSERT_EQ(r::orders(reader_, &none), r::kOk) << r::reader_reason(reader_);
  EXPECT_TRUE(none.empty());
  r::open_target((dir_.path() + "/line.db").c_str(), "vt");
  ASSERT_EQ(r::register_order({"A1", "{\"v\":1}", 1000, false, 0}), r::kOk) << r::reason();
  ASSERT_EQ(r::register_order({"B2", "{\"v\":2}", 2000, false, 0}), r::kOk);
  // Leaves one open and one closed order, so the closed flag and its time are compared in both
  // forms.
  ASSERT_EQ(r::close_order("B2"), r::kOk);
  // A1: 00011 fails then passes on line-1, 00012 passes on line-2; B2: one PASS.
  const struct {
    const char *order, *station, *serial;
    int result;
  } writes[] = {{"A1", "line-1", "00011", 5}, {"A1", "line-1", "00011", 7}, {"A1", "line-2", "00012", 7},
                {"B2", "line-2", "00013", 7}};
  for (const auto& w : writes) {
    r::Entry e = r::start(r::Mode::command, r::Operation::write, "/dev/ttyUSB0");
    e.station = w.station;
    e.result = w.result;
    e.serial_no = w.serial;
    // The order name on the entry is what makes the write count for A1 or B2. The rows from fill
    // set none and must stay out of the counts.
    e.run.order = w.order;
    ASSERT_EQ(r::append(e), r::kOk) << r::reason();
  }
  std::vector<r::OrderRow> want, got;
  ASSERT_EQ(r::list_orders(&want), r::kOk);
  ASSERT_EQ(r::orders(reader_, &got), r::kOk) << r::reader_reason(reader_);
  ASSERT_EQ(got.size(), 2u);
  for (size_t k = 0; k < got.size(); ++k) {
    // The four fields are joined into one string so that a mismatch prints the whole order on both
    // sides.
    EXPECT_EQ(got[k].name + got[k].json + std::to_string(got[k].closed) + std::to_string(got[k].closed_ms),
              want[k].name + want[k].json + std::to_string(want[k].closed) + std::to_string(want[k].closed_ms));
    r::OrderCounts a, b;
    // Two overloads: without a reader the record layer counts on its open target, with one the
    // view counts. Their answers must match for each order.
    ASSERT_EQ(r::order_counts(want[k].name, &a), r::kOk);
    ASSERT_EQ(r::order_counts(reader_, got[k].name, &b), r::kOk);
    EXPECT_EQ(b.total.done, a.total.done);
    EXPECT_EQ(b.total.failed, a.total.failed);
    EXPECT_EQ(b.total.last_serial, a.total.last_serial);
    EXPECT_EQ(b.first_pass, a.first_pass);
    EXPECT_EQ(b.serials_tried, a.serials_tried);
    ASSERT_EQ(b.stations.size(), a.stations.size());
  }
  r::OrderCounts a1;
  ASSERT_EQ(r::order_counts(reader_, "A1", &a1), r::kOk);
  // Agreement alone would not notice both sides being wrong in the same way, so A1 is also checked
  // against fixed numbers: 00011 and 00012 each passed once, and 00011 failed once.
  EXPECT_EQ(a1.total.done, 2);
  EXPECT_EQ(a1.total.failed, 1);
  EXPECT_EQ(a1.first_pass, 1);  // 00011's first write failed
  // 00013 was written later but belongs to B2, so it must not show up here.
  EXPECT_EQ(a1.total.last_serial, "00012");
  EXPECT_TRUE(got[1].closed);
}

TEST_F(Views, ManyOrdersAtOnceGetEachTheirOwnFigures) {
  order_figures_agree(dir_.path() + "/line.db", reader_);
}

TEST_F(Views, ShiftCountsFirstAttemptsPerSerial) {
  std::vector<r::Hour> hours;
  // Asks for three one-hour slots starting at kT0; each slot comes back with its own start time
  // and counts.
  ASSERT_EQ(r::shift(reader_, kT0, 3, &hours), r::kOk) << r::reader_reason(reader_);
  ASSERT_EQ(hours.size(), 3u);
  // Hour 0: 00001 PASS, 00002 FAIL then PASS: two first attempts, one of them PASS.
  EXPECT_EQ(hours[0].attempts, 3);
  EXPECT_EQ(hours[0].pass, 2);
  EXPECT_EQ(hours[0].first, 2);
  EXPECT_EQ(hours[0].first_pass, 1);
  // Hour 1: the read does not count; 00004's second PASS is not a first attempt.
  EXPECT_EQ(hours[1].attempts, 3);
  EXPECT_EQ(hours[1].first, 2);
  EXPECT_EQ(hours[1].first_pass, 1);
  // 00005 was written at exactly 2 * kHour. It counts in the hour that starts then, not in the one
  // that ends then.
  EXPECT_EQ(hours[2].attempts, 1);
  EXPECT_EQ(hours[2].from_ms, kT0 + 2 * kHour);
}

TEST_F(Views, ParetoIsMostFirstWithinThePeriod) {
  std::vector<r::Bar> by_text, by_port;
  // Without limits the failures are ids 2, 4 and 8: two data errors on line-1 and one missing
  // acknowledge on line-2. The larger count must come first in both lists.
  ASSERT_EQ(r::pareto(reader_, std::nullopt, std::nullopt, &by_text, &by_port), r::kOk);
  ASSERT_EQ(by_text.size(), 2u);
  EXPECT_EQ(by_text[0].label, "!! Data error !!");
  EXPECT_EQ(by_text[0].count, 2);
  ASSERT_EQ(by_port.size(), 2u);
  EXPECT_EQ(by_port[0].label, "line-1 /dev/ttyUSB0");
  // Only the second hour. The start is included and the end is not, so the data error at exactly 2
  // * kHour drops out. The vectors still hold the earlier bars, so the sizes also show that pareto
  // replaces their content.
  ASSERT_EQ(r::pareto(reader_, kT0 + kHour, kT0 + 2 * kHour, &by_text, &by_port), r::kOk);
  ASSERT_EQ(by_text.size(), 1u);
  EXPECT_EQ(by_text[0].label, "!! No acknowledge code !!");
}

// A filter with the row ids it must return.
struct FilterCase {
  // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
  const char* name;
  r::RowFilter filter;
  std::vector<long long> ids;  // newest first
};
// gtest finds this by argument type and prints the name on a failure; without it the struct would
// be dumped as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Inherits the Views fixture, so every case runs on its own fresh record.
class RowFilters : public Views, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(RowFilters, SelectExactly) {
  std::vector<r::Entry> got;
  ASSERT_EQ(r::rows(reader_, GetParam().filter, &got), r::kOk) << r::reader_reason(reader_);
  std::vector<long long> ids;
  for (const r::Entry& e : got) ids.push_back(e.id);
  // Comparing the vectors checks the order and the absence of extra rows, not only that the wanted
  // ones are there.
  EXPECT_EQ(ids, GetParam().ids);
}

// An empty optional leaves that column unrestricted. The default limit of 100 is well above the
// eight rows, so it cuts nothing off unless a case passes its own.
r::RowFilter filter(std::optional<std::string> serial, std::optional<std::string> station, std::optional<int> result,
                    int limit = 100) {
  r::RowFilter f;
  f.serial_no = serial;
  f.station = station;
  f.result = result;
  f.limit = limit;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Views, RowFilters,
    ::testing::Values(FilterCase{"all", filter({}, {}, {}), {8, 7, 6, 5, 4, 3, 2, 1}},
                      FilterCase{"serial", filter("00002", {}, {}), {3, 2}},
                      FilterCase{"station_and_result", filter({}, "line-1", 5), {8, 2}},
                      FilterCase{"limit", filter({}, {}, {}, 2), {8, 7}},
                      FilterCase{"limit_zero_is_one", filter({}, {}, {}, 0), {8}},
                      FilterCase{"hostile_text_matches_nothing", filter("' OR 1=1 --", {}, {}), {}},
                      FilterCase{"kind_read", [] {
                                   r::RowFilter f = filter({}, {}, {});
                                   f.operation = r::Operation::read;
                                   return f;
                                 }(), {7}},
                      FilterCase{"kind_audit_none_yet", [] {
                                   r::RowFilter f = filter({}, {}, {});
                                   f.operation = r::Operation::audit;
                                   return f;
                                 }(), {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Views, ImageAndCountersAndLimits) {
  r::Image img{};
  EXPECT_EQ(r::image(reader_, 2, &img), r::kOk);
  // Id 2 is the row at 1000 ms, whose first byte fill set to 247.
  EXPECT_EQ(img[0], 1000 % 251);
  EXPECT_EQ(r::image(reader_, 999, &img), r::kNotFound);
  std::vector<r::Counter> counts;
  ASSERT_EQ(r::counters(reader_, &counts), r::kOk);
  // The test does not depend on how the counts are grouped, only on their sum, which leaves out
  // the read.
  long long total = 0;
  for (const r::Counter& c : counts) total += c.count;
  EXPECT_EQ(total, 7);  // writes only
}

TEST_F(Views, TheReaderNeverWritesNorMakesARecord) {
  // SQLite by default creates a file it is asked to open, so this checks that a reader on a
  // missing record answers as an empty one and leaves the directory as it was.
  r::Reader* missing = r::open_reader((dir_.path() + "/none.db").c_str(), "vt");
  r::Summary s;
  std::vector<r::Live> live;
  EXPECT_EQ(r::summary(missing, std::nullopt, &s), r::kOk);
  EXPECT_EQ(r::live(missing, 0, &live), r::kOk);
  EXPECT_FALSE(dir_.exists("none.db"));
  r::close_reader(missing);
  // A record without a live table has no live rows, not a failure.
  EXPECT_EQ(r::live(reader_, 0, &live), r::kOk);
  EXPECT_TRUE(live.empty());
  // A file that is no database is unreachable, with the reason, and the reader keeps working after.
  dir_.write("junk.db", std::string(4096, 'x'));
  r::Reader* junk = r::open_reader((dir_.path() + "/junk.db").c_str(), "vt");
  // SQLite notices a bad file header on first access, not on opening, so the failure is expected
  // from the query and not from open_reader.
  EXPECT_EQ(r::summary(junk, std::nullopt, &s), r::kUnreachable);
  EXPECT_NE(r::reader_reason(junk), "");
  r::close_reader(junk);
  // The target "off" still gives a reader that must be closed; its queries answer kOff, which a
  // caller can tell apart from kUnreachable.
  r::Reader* off = r::open_reader("off", "vt");
  EXPECT_EQ(r::reader_kind(off), r::Kind::off);
  EXPECT_EQ(r::summary(off, std::nullopt, &s), r::kOff);
  r::close_reader(off);
}

// The line view and the live rows open the record as the station does: a
// FIFO planted in its place is refused at once (opening it would wait for a
// writer for ever) and a link to nothing is not followed.
TEST_F(Views, TheReaderAndTheLiveRowsOpenOnlyTheRegularFileBehindAnAllowedLink) {
  ASSERT_EQ(mkfifo((dir_.path() + "/fifo.db").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir_.path() + "/nowhere.db").c_str(), (dir_.path() + "/dangling.db").c_str()), 0);
  const struct {
    const char* file;
    const char* why;
  } kPlanted[] = {{"fifo.db", "not a regular file"}, {"dangling.db", "a link of another user, not followed"}};
  for (const auto& planted : kPlanted) {
    const std::string path = dir_.path() + "/" + planted.file;
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      r::Reader* reader = r::open_reader(path.c_str(), "vt");
      r::Summary s;
      const bool refused = r::summary(reader, std::nullopt, &s) == r::kUnreachable &&
                           r::reader_reason(reader).find(planted.why) != std::string::npos;
      r::close_reader(reader);
      r::LiveWriter* w = r::open_live(path.c_str(), "vt");
      r::Live l;
      l.station = "line-1";
      const bool skipped = !r::live_update(w, l);
      r::close_live(w);
      _exit(refused && skipped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << planted.file << ": status " << status;
  }
  EXPECT_FALSE(dir_.exists("nowhere.db"));
}

// The reader keeps its statements prepared. Each call must still see what was
// stored since the last, with its own parameters, and hold no read snapshot
// between calls (else a writer's checkpoint could never empty the WAL), also
// past the most statements it keeps.
TEST_F(Views, KeptStatementsSeeEachNewRowAndHoldNoSnapshotBetweenCalls) {
  namespace st = r::store;
  const std::string path = dir_.path() + "/kept.db";
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &w), SQLITE_OK);
  auto write = [w](const std::string& sql) { return sqlite3_exec(w, sql.c_str(), nullptr, nullptr, nullptr); };
  ASSERT_EQ(write("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)"), SQLITE_OK);
  const std::unique_ptr<st::Connection> reader = st::sqlite_connection();
  st::Open how;
  how.read_only = true;
  how.keep_statements = true;
  reader->set_deadline(st::mono_ms() + 60000);
  bool fresh = false;
  st::Error err;
  ASSERT_TRUE(reader->connect(path, how, &fresh, &err)) << err.text;
  const int texts = static_cast<int>(st::kKeptStatements) + 8;  // some texts come back after the keep was dropped
  for (int i = 0; i < 2 * texts; ++i) {
    ASSERT_EQ(write("INSERT INTO t VALUES (" + std::to_string(i + 2) + ")"), SQLITE_OK);
    std::vector<st::Row> rows;
    const std::string sql = "SELECT COUNT(*) FROM t WHERE x <= $1 /* " + std::to_string(i % texts) + " */";
    ASSERT_TRUE(reader->exec(sql, {st::int_param(i + 1)}, &rows, &err)) << err.text;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), std::to_string(i + 1)) << "call " << i;
    ASSERT_TRUE(reader->exec(sql, {st::int_param(i + 2)}, &rows, &err)) << err.text;
    EXPECT_EQ(rows.back()[0].value_or(""), std::to_string(i + 2)) << "call " << i << ", again";
    int busy = -1;
    ASSERT_EQ(sqlite3_exec(w, "PRAGMA wal_checkpoint(TRUNCATE)",
                           [](void* b, int, char** cells, char**) {
                             *static_cast<int*>(b) = std::atoi(cells[0]);
                             return 0;
                           },
                           &busy, nullptr),
              SQLITE_OK);
    EXPECT_EQ(busy, 0) << "call " << i << ": the reader still holds a snapshot";
  }
  reader->disconnect();
  sqlite3_close(w);
}

TEST_F(Views, LiveRowsFollowTheirRateLimitAndGoStale) {
  r::set_clock(fake_clock);
  fake_now = kT0;
  r::LiveWriter* w = r::open_live((dir_.path() + "/line.db").c_str(), "vt");
  ASSERT_NE(w, nullptr);
  r::Live l;
  l.station = "line-<1>";
  l.port = "/dev/ttyUSB0";
  l.state = r::LiveState::writing;
  l.percent = 10;
  EXPECT_TRUE(r::live_update(w, l));
  fake_now += 400;
  l.percent = 50;
  EXPECT_FALSE(r::live_update(w, l)) << "the same state within a second is skipped";
  l.state = r::LiveState::verifying;
  EXPECT_TRUE(r::live_update(w, l)) << "a new state is written at once";
  fake_now += 1000;
  EXPECT_TRUE(r::live_update(w, l)) << "the same state after a second is written";
  l.port = "/dev/ttyUSB1";
  l.state = r::LiveState::fail;
  l.text = "!! Data error !!";
  EXPECT_TRUE(r::live_update(w, l)) << "each port has its own limit";

  std::vector<r::Live> live;
  ASSERT_EQ(r::live(reader_, fake_now + r::kStaleMs, &live), r::kOk) << r::reader_reason(reader_);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].state, r::LiveState::verifying);
  EXPECT_EQ(live[0].percent, 50);
  EXPECT_EQ(live[0].station, "line-<1>");
  EXPECT_FALSE(live[0].stale);
  EXPECT_EQ(live[1].text, "!! Data error !!");
  ASSERT_EQ(r::live(reader_, fake_now + r::kStaleMs + 1, &live), r::kOk);
  EXPECT_TRUE(live[0].stale);
  r::close_live(w);

  // No record yet: nothing is made and the caller only hears false.
  r::LiveWriter* nowhere = r::open_live((dir_.path() + "/none.db").c_str(), "vt");
  EXPECT_FALSE(r::live_update(nowhere, l));
  EXPECT_FALSE(dir_.exists("none.db"));
  r::close_live(nowhere);
  EXPECT_EQ(r::open_live("off", "vt"), nullptr);

  // A store that failed is left alone for a second, even for a new step: a
  // hung store costs a transfer one wait a second, not one per byte. Its end
  // is tried all the same, so that the board does not show a finished pager
  // as still in progress.
  const std::string later = dir_.path() + "/later.db";
  r::LiveWriter* soon = r::open_live(later.c_str(), "vt");
  l.state = r::LiveState::writing;
  EXPECT_FALSE(r::live_update(soon, l));
  fill(later);
  r::set_clock(fake_clock);
  l.state = r::LiveState::verifying;
  EXPECT_FALSE(r::live_update(soon, l)) << "a step within the second of the failure";
  for (const r::LiveState end : {r::LiveState::fail, r::LiveState::pass, r::LiveState::port_fault,
                                 r::LiveState::stopped}) {
    l.state = end;
    EXPECT_TRUE(r::live_update(soon, l)) << "the end " << r::live_state_text[static_cast<int>(end)];
  }
  fake_now += r::kLiveEveryMs;
  l.state = r::LiveState::writing;
  EXPECT_TRUE(r::live_update(soon, l)) << "a second later";
  r::close_live(soon);
}

// The same record on a PostgreSQL server, read by a role that may only SELECT
// (as the README sets one up): every view answers as it does on SQLite.
class ViewsOnPostgres : public Views {
 protected:
  void SetUp() override {
    const char* pg = std::getenv("VANTIRO_TEST_PG");
    // The skip leaves SetUp at once, but gtest still runs TearDown, which therefore has to cope
    // with members that were not set.
    if (!pg || !*pg) GTEST_SKIP() << "VANTIRO_TEST_PG unset: no throwaway PostgreSQL server (scripts/with-postgres.sh)";
    Views::SetUp();
    admin_ = pg;
    // The process id separates runs that share a server, and the random number separates tests
    // within one process.
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(rand() % 1000000);
    // The leading letter is needed: an unquoted PostgreSQL name cannot start with a digit.
    schema_ = "v" + tag;
    role_ = "lineview" + tag;
    ASSERT_TRUE(admin("CREATE SCHEMA " + schema_));
    // libpq passes this option to the server, so table names without a schema resolve to the
    // test's own schema. It starts with a space because it is appended to the connection string.
    const std::string path = " options='-csearch_path=" + schema_ + "'";
    target_ = admin_ + path;
    // Must come before the grant: ON ALL TABLES covers only tables that exist at that moment.
    fill(target_);
    ASSERT_TRUE(admin("CREATE ROLE " + role_ + " LOGIN; GRANT USAGE ON SCHEMA " + schema_ + " TO " + role_ +
                      "; GRANT SELECT ON ALL TABLES IN SCHEMA " + schema_ + " TO " + role_));
    std::string as_role = admin_;
    const size_t u = as_role.find("user=");
    // Swaps the user up to the next space, so "user=a port=1" becomes "user=lineview... port=1".
    // The connection string must be in key=value form with a user entry; without one, replace
    // throws std::out_of_range.
    as_role.replace(u, as_role.find(' ', u) - u, "user=" + role_);
    pg_reader_ = r::open_reader((as_role + path).c_str(), "vt");
  }
  void TearDown() override {
    // Closed before the drop, so that this connection can hold no lock on the tables.
    if (pg_reader_) r::close_reader(pg_reader_);
    Views::TearDown();
    // Empty when SetUp was skipped. The schema goes first because PostgreSQL refuses to drop a
    // role that still holds grants. The raised message level hides the notices about cascaded
    // drops.
    if (!schema_.empty())
      admin("SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE; DROP ROLE " + role_);
  }
  // Runs the SQL on a connection of its own. Several statements may be joined with semicolons;
  // PQexec stops at the first error and otherwise returns the last result. It uses ADD_FAILURE
  // because ASSERT cannot be used in a function that returns a value.
  bool admin(const std::string& sql) {
    PGconn* c = PQconnectdb(admin_.c_str());
    PGresult* res = PQexec(c, sql.c_str());
    // True only for commands without rows; a SELECT would count as failed. A failed connection
    // gives a null result, which libpq reports as a fatal error, so it ends here too.
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << PQerrorMessage(c);
    PQclear(res);
    PQfinish(c);
    return ok;
  }
  std::string admin_, schema_, role_, target_;
  r::Reader* pg_reader_ = nullptr;
};

TEST_F(ViewsOnPostgres, EveryViewAnswersAsOnSqlite) {
  ASSERT_EQ(r::reader_kind(pg_reader_), r::Kind::postgres);
  for (std::optional<long long> since : {std::optional<long long>{}, std::optional<long long>{kT0 + kHour}}) {
    r::Summary want, got;
    ASSERT_EQ(r::summary(reader_, since, &want), r::kOk);
    ASSERT_EQ(r::summary(pg_reader_, since, &got), r::kOk) << r::reader_reason(pg_reader_);
    // Row ids are the store's own; the figures and the duplicate values are what must agree.
    for (r::Summary* s : {&want, &got})
      for (r::Duplicate& d : s->duplicates) d.ids.clear();
    EXPECT_EQ(figures(got), figures(want));
  }
  std::vector<r::Hour> want_h, got_h;
  ASSERT_EQ(r::shift(reader_, kT0, 3, &want_h), r::kOk);
  ASSERT_EQ(r::shift(pg_reader_, kT0, 3, &got_h), r::kOk) << r::reader_reason(pg_reader_);
  for (size_t h = 0; h < 3; ++h) {
    EXPECT_EQ(got_h[h].attempts, want_h[h].attempts);
    EXPECT_EQ(got_h[h].first, want_h[h].first);
    EXPECT_EQ(got_h[h].first_pass, want_h[h].first_pass);
  }
  std::vector<r::Bar> want_t, want_p, got_t, got_p;
  ASSERT_EQ(r::pareto(reader_, std::nullopt, std::nullopt, &want_t, &want_p), r::kOk);
  ASSERT_EQ(r::pareto(pg_reader_, std::nullopt, std::nullopt, &got_t, &got_p), r::kOk);
  ASSERT_EQ(got_t.size(), want_t.size());
  for (size_t i = 0; i < got_t.size(); ++i) EXPECT_EQ(got_t[i].label + std::to_string(got_t[i].count),
                                                      want_t[i].label + std::to_string(want_t[i].count));
  std::vector<r::Entry> rows;
  ASSERT_EQ(r::rows(pg_reader_, filter("00002", {}, {}), &rows), r::kOk);
  ASSERT_EQ(rows.size(), 2u);
  r::Image img{};
  EXPECT_EQ(r::image(pg_reader_, rows[0].id, &img), r::kOk);
  EXPECT_EQ(img[0], 2000 % 251);

  // A station's live rows reach the server's table, which the schema made; the reader sees them.
  r::LiveWriter* w = r::open_live(target_.c_str(), "vt");
  r::Live l;
  l.station = "line-1";
  l.port = "/dev/ttyUSB0";
  l.state = r::LiveState::writing;
  l.percent = 40;
  l.serial_no = "00042";
  ASSERT_TRUE(r::live_update(w, l));
  r::close_live(w);
  std::vector<r::Live> live;
  ASSERT_EQ(r::live(pg_reader_, r::now_ms(), &live), r::kOk) << r::reader_reason(pg_reader_);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].percent, 40);
  EXPECT_EQ(live[0].serial_no, "00042");
}

// On a server the kept statements are the session's: past the most it keeps they are all dropped and
// kept anew, and each call still gets its own parameters' answer.
TEST_F(ViewsOnPostgres, KeptStatementsAnswerEachCallPastTheMostKept) {
  namespace st = r::store;
  const std::unique_ptr<st::Connection> reader = st::pg_connection();
  st::Open how;
  how.read_only = true;
  how.keep_statements = true;
  reader->set_deadline(st::mono_ms() + 60000);
  bool fresh = false;
  st::Error err;
  ASSERT_TRUE(reader->connect(target_, how, &fresh, &err)) << err.text;
  const int texts = static_cast<int>(st::kKeptStatements) + 8;
  for (int i = 0; i < 2 * texts; ++i) {
    std::vector<st::Row> rows;
    const std::string sql = "SELECT COUNT(*) FROM records WHERE id <= $1 /* " + std::to_string(i % texts) + " */";
    ASSERT_TRUE(reader->exec(sql, {st::int_param(i % 9)}, &rows, &err)) << err.text << ", call " << i;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), std::to_string(std::min(i % 9, 8))) << "call " << i;
  }
  // A statement the server refuses is not kept: the next call of its text is refused again, and the rest go on.
  for (int i = 0; i < 2; ++i) {
    std::vector<st::Row> rows;
    EXPECT_FALSE(reader->exec("SELECT nosuch FROM records WHERE id = $1", {st::int_param(1)}, &rows, &err));
    ASSERT_TRUE(reader->exec("SELECT COUNT(*) FROM records WHERE id <= $1 /* 0 */", {st::int_param(3)}, &rows, &err))
        << err.text;
    EXPECT_EQ(rows.back()[0].value_or(""), "3");
  }
}

TEST_F(ViewsOnPostgres, ManyOrdersAtOnceGetEachTheirOwnFigures) { order_figures_agree(target_, pg_reader_); }

TEST_F(ViewsOnPostgres, AServerThatIsGoneIsUnreachableAndTheReaderRecovers) {
  std::string gone = admin_;
  const size_t p = gone.find("port=");
  // Replaces the port by the next one, where no server is expected: "port=5433 user=a" becomes
  // "port=5434 user=a". The two cases handle a port at the end of the string; p + 5 skips "port="
  // and atoi stops at the first non-digit.
  gone.replace(p, gone.find(' ', p) == std::string::npos ? gone.size() - p : gone.find(' ', p) - p,
               "port=" + std::to_string(std::atoi(admin_.c_str() + p + 5) + 1));
  r::Reader* nowhere = r::open_reader(gone.c_str(), "vt");
  r::Summary s;
  EXPECT_EQ(r::summary(nowhere, std::nullopt, &s), r::kUnreachable);
  EXPECT_NE(r::reader_reason(nowhere), "");
  r::close_reader(nowhere);
  // The failed connection of one reader must not disturb another.
  EXPECT_EQ(r::summary(pg_reader_, std::nullopt, &s), r::kOk) << r::reader_reason(pg_reader_);
}

}  // namespace
