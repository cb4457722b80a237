// The record's selection, policy and text forms, and a server that never answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "record/entry_json.h"
#include "record/record.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;

// The postgres targets name hosts where no server need be running, yet active() must still report
// postgres: the kind follows from the text, not from a connection. Null and empty text both select
// sqlite.
TEST(RecordTarget, PicksTheStoreFromItsText) {
  struct Case {
    const char* text;
    r::Kind want;
  };
  const Case cases[] = {
      {nullptr, r::Kind::sqlite},
      {"", r::Kind::sqlite},
      {"off", r::Kind::off},
      {"OFF", r::Kind::off},
      {"postgresql://line@db.local/record", r::Kind::postgres},
      {"postgres://db/record", r::Kind::postgres},
      {"host=/tmp port=5433 dbname=record", r::Kind::postgres},
      {"  dbname = record", r::Kind::postgres},
      {"/data/run=3.db", r::Kind::sqlite},  // an '=' inside a path is no conninfo
      {"line.db", r::Kind::sqlite},
  };
  for (const Case& c : cases) {
    // Each call replaces the target of the case before with no close between, so one close after
    // the loop is enough.
    r::open_target(c.text, "vt");
    EXPECT_EQ(r::active(), c.want) << (c.text ? c.text : "(unset)");
  }
  r::close();
}

TEST(RecordGuard, EnvironmentOverTheCallersDefault) {
  struct Case {
    const char* record;  // VANTIRO_RECORD
    const char* guard;   // VANTIRO_GUARD, null = unset
    bool caller_default;
    bool want;
  };
  // "on" and "off" override the caller's default in either letter case. An unset guard or an
  // unknown word such as "maybe" leaves the default standing, and a record that is off beats even
  // a guard set to "on".
  const Case cases[] = {
      {"", nullptr, true, true},    {"", nullptr, false, false}, {"", "on", false, true},
      {"", "ON", false, true},      {"", "off", true, false},    {"", "maybe", true, true},
      {"off", "on", true, false},   // no record, no guard
  };
  for (const Case& c : cases) {
    vantiro::testing::TempDir dir;
    vantiro::platform::Context context;
    context.record = c.record;
    // A null guard leaves the context's own initial value in place, which is how this table
    // expresses an unset variable.
    if (c.guard) context.guard = c.guard;
    r::open(context, "vt");
    EXPECT_EQ(r::guard_on(c.caller_default), c.want) << c.record << "/" << (c.guard ? c.guard : "-");
  }
  r::close();
}

TEST(RecordTime, IsoTextBothWays) {
  EXPECT_EQ(r::iso_utc(1714560000123), "2024-05-01T10:40:00.123Z");
  // Times before 1970 must round down: -1 ms is second -1 plus 999 ms. Plain division toward zero
  // would give second 0 and a negative fraction.
  EXPECT_EQ(r::iso_utc(-1), "1969-12-31T23:59:59.999Z");
  struct Case {
    const char* text;
    bool ok;
    long long ms;
  };
  // A bare date means midnight UTC, and 10:40 adds 38400 s to it: 1714521600 + 38400 = 1714560000.
  // An offset is subtracted, so 12:40+02:00 is the same instant, and ".5" is 500 ms, not 5. An
  // hour without minutes is refused.
  const Case cases[] = {
      {"2024-05-01T10:40:00.123Z", true, 1714560000123},
      {"2024-05-01", true, 1714521600000},
      {"2024-05-01T10:40", true, 1714560000000},
      {"2024-05-01 10:40:00", true, 1714560000000},
      {"2024-05-01T12:40:00+02:00", true, 1714560000000},
      {"2024-05-01T10:40:00.5", true, 1714560000500},
      {"2024-13-01", false, 0},
      {"2024-05-01T10", false, 0},
      {"yesterday", false, 0},
      {"2024-05-01Tx", false, 0},
  };
  for (const Case& c : cases) {
    long long ms = 0;
    EXPECT_EQ(r::parse_iso(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

r::Entry sample() {
  r::Entry e;
  e.id = 7;
  e.at_ms = 1714560000123;
  e.ms = 4200;
  e.station = "line,1";
  e.port = "/dev/ttyUSB0";
  e.mode = r::Mode::factory;
  e.operation = r::Operation::write;
  e.result = 7;
  e.text = "Data write end";
  e.serial_no = "00042";
  e.capcodes = {"0001003", "0001004", "0000000", "0000000", "0000000", "0000000"};
  r::Image img{};
  // The bytes run from 0xFF down to 0x80 at i = 127, so the hex text starts with FFFEFD and a
  // reversed or shifted image would show.
  for (int i = 0; i < 128; ++i) img[i] = static_cast<uint8_t>(255 - i);
  e.image_sent = img;
  e.version_text = "say \"hi\"\x1b[2J";
  return e;
}

TEST(RecordText, JsonRowsHaveTheDocumentedKeys) {
  // ordered_json keeps the keys as they were written; plain json would sort them and hide a change
  // of order.
  const nlohmann::ordered_json a = nlohmann::ordered_json::parse(r::to_json({sample()}));
  ASSERT_TRUE(a.is_array());
  ASSERT_EQ(a.size(), 1u);
  std::string keys;
  for (auto it = a[0].begin(); it != a[0].end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys,
            "id at station port mode operation result text ms serial_no capcodes image_sent image_received version_text "
            "maybe_written port_fault order operator job_sha256 phase_ms hook_status hook_text customer plan_row "
            "rework_of released_for note ");
  EXPECT_EQ(a[0]["image_sent"].get<std::string>().substr(0, 6), "FFFEFD");
  EXPECT_EQ(a[0]["image_sent"].get<std::string>().size(), 256u);
  EXPECT_TRUE(a[0]["image_received"].is_null());
  EXPECT_EQ(a[0]["capcodes"][1], "0001004");
  EXPECT_EQ(a[0]["version_text"], "say \"hi\"\x1b[2J");  // JSON escapes controls itself
  EXPECT_EQ(r::to_json({}), "[]\n");
}

// record list writes its JSON row by row; the text must be the library's own dump of the whole array.
TEST(RecordText, StreamedJsonIsTheWholeArraysDump) {
  r::Entry other = sample();
  other.id = 8;
  // The NUL is appended as a char because a literal holding it would end there when turned into a
  // string. The bytes FF FE are never valid UTF-8.
  other.station = std::string("bad \xff\xfe utf-8 \"q\" \\ \t") + '\0' + "end";
  // Copy before the reset below; the other way round, both images would be empty.
  other.image_received = other.image_sent;
  other.image_sent.reset();
  other.version_text.reset();
  const std::vector<r::Entry> rows = {sample(), other};
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const r::Entry& e : rows) a.push_back(r::entry_json(e, false));
  // The replace handler is needed for the invalid bytes in station: the library's default handler
  // throws on them.
  EXPECT_EQ(r::to_json(rows), a.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  EXPECT_EQ(r::to_json({rows[1]}), nlohmann::ordered_json::array({r::entry_json(rows[1], false)})
                                           .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

TEST(RecordText, CsvQuotesAndNeverCarriesControls) {
  const std::string csv = r::to_csv({sample()});
  const std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_EQ(header,
            "id,at,station,port,mode,operation,result,text,ms,serial_no,capcodes,image_sent,image_received,version_text,"
            "maybe_written,port_fault,order,operator,job_sha256,phase_ms,hook_status,hook_text,customer,plan_row,"
            "rework_of,released_for,note");
  const std::string row = csv.substr(header.size() + 1);
  EXPECT_EQ(row.rfind("7,2024-05-01T10:40:00.123Z,\"line,1\",/dev/ttyUSB0,factory,write,7,Data write end,4200,00042,", 0),
            0u);
  EXPECT_NE(row.find(",0001003 0001004 0000000 0000000 0000000 0000000,FFFEFD"), std::string::npos);
  // The two leading commas enclose the empty image_received. Inner quotes are doubled, ESC becomes
  // "?", and the eleven columns from order to note stay empty.
  EXPECT_NE(row.find(",,\"say \"\"hi\"\"?[2J\",false,false,,,,,,,,,,,\n"), std::string::npos);  // no order, no rework: empty
}

// A server that takes the connection but never answers: the call gives up at
// the deadline and the record is spooled, not waited for.
TEST(RecordDeadline, SilentServerSpoolsInsteadOfHanging) {
  vantiro::testing::TempDir dir;
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // libpq takes a host that starts with a slash as a socket directory and looks there for
  // .s.PGSQL.<port>, so the number must match the port in the target below.
  const std::string path = dir.path() + "/.s.PGSQL.5999";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections into the backlog without an accept, so the client connects
  // and then waits for a reply that never comes.
  ASSERT_EQ(listen(s, 4), 0);
  r::open_target(("host=" + dir.path() + " port=5999 dbname=x").c_str(), "vt");
  r::Entry e = r::start(r::Mode::engineer, r::Operation::read, "/dev/ttyS0");
  EXPECT_EQ(r::append(e), r::kSpooled);
  EXPECT_EQ(r::reason(), "server: timeout");
  // The spool takes its base name from the "vt" given to open_target.
  EXPECT_TRUE(dir.exists("vt.spool"));
  r::close();
  ::close(s);
}

}  // namespace
