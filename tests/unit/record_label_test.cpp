// Labels of record rows against their golden files (tests/unit/golden).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "record/label.h"
#include "record/record.h"

namespace {

namespace r = vantiro::record;

std::string golden(const char* name) {
  std::ifstream f(std::string(VANTIRO_SOURCE_DIR) + "/tests/unit/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

r::Entry row() {
  r::Entry e;
  e.id = 17;
  r::parse_iso("2026-12-24T13:05:00.000Z", &e.at_ms);
  e.operation = r::Operation::write;
  e.result = r::kPass;
  e.serial_no = "00042";
  e.capcodes = {"0001003", "0001004", "", "", "", ""};
  e.run.order = "A1";
  return e;
}

TEST(Label, ZplMatchesItsGoldenFile) { EXPECT_EQ(r::label_zpl(row()), golden("label_00042.zpl")); }

TEST(Label, TextMatchesItsGoldenFile) { EXPECT_EQ(r::label_text(row()), golden("label_00042.txt")); }

// The row's text is data for the printer, never its commands.
TEST(Label, NoTextOfTheRowBecomesAPrinterCommand) {
  r::Entry e = row();
  e.run.order = "X^XZ~JR_\n\xC3\xA9";
  const std::string z = r::label_zpl(e);
  EXPECT_NE(z.find("^FH^FDOrder X_5EXZ_7EJR_5F_0A_C3_A9^FS"), std::string::npos) << z;
  EXPECT_EQ(z.find("^XZ"), z.size() - 4);  // the label's own end, and no other
  EXPECT_NE(r::label_text(e).find("Order    X^XZ~JR_?\xC3\xA9"), std::string::npos);
}

// A label's text goes to a terminal as often as to a printer: no C1 control (CSI as \xC2\x9B) reaches it.
TEST(Label, TextCarriesNoControlOfEitherSet) {
  r::Entry e = row();
  e.serial_no = "0\xC2\x9B" "2J";
  e.run.order = "A\x1B[2J\xC2\x9D";
  const std::string t = r::label_text(e);
  EXPECT_EQ(t.find("\xC2\x9B"), std::string::npos) << t;
  EXPECT_EQ(t.find('\x1B'), std::string::npos) << t;
  EXPECT_NE(t.find("S/N      0?2J\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Order    A?[2J?\n"), std::string::npos) << t;
}

}  // namespace
