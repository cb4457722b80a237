// Order files: their checks, their text, loading and saving them, the image
// hash and the supervisor PIN.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "image/file_fault.h"
#include "job/order.h"
#include "temp_dir.h"

namespace {

namespace j = vantiro::job;
using vantiro::testing::TempDir;

// TheImageHashFindsAChangedFile writes "abc" into line.wri, the path good() names, and expects
// check_image to accept it. The file's content and this constant have to change together.
const std::string kSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"

// The order each refusal and range test starts from, so it has to pass validate as it stands. Its
// numbers are tied together: serials 1 to 12 and capcodes 1003 to 1014 are twelve each, so the
// quantity of 10 fits and 13 is refused. Other tests search its text for "quantity": 10 and
// "pass": "label", so changing those values here means changing them there.
j::Order good() {
  j::Order o;
  o.name = "A-1.b_2";
  o.created_ms = 1766577600123;
  o.image_path = "line.wri";
  o.image_sha256 = kSha;
  o.settings = {75, "ABCDEF", true, true};
  o.serials = {1, 12};
  o.capcodes = {1003, 1014};
  o.quantity = 10;
  o.record = "host=/tmp dbname=line";
  o.hook_pass = "label";
  o.hook_fail = "mes-fail";
  return o;
}

TEST(Order, TextRoundTripsEveryField) {
  j::Order o = good();
  o.locked = true;
  j::Order back;
  // Comparing the two texts covers fields not listed below, but a field that to_json left out
  // would be missing from both and go unnoticed. The direct comparisons of back with o catch that
  // for the fields they name.
  ASSERT_EQ(j::from_json(j::to_json(o), &back), j::kOrderOk);
  EXPECT_EQ(j::to_json(back), j::to_json(o));
  EXPECT_EQ(back.name, o.name);
  EXPECT_EQ(back.created_ms, o.created_ms);
  EXPECT_EQ(back.serials.first, 1);
  EXPECT_EQ(back.capcodes.last, 1014);
  EXPECT_EQ(back.settings.rules, "ABCDEF");
  EXPECT_EQ(back.hook_pass, o.hook_pass);
  EXPECT_TRUE(back.locked);
  // The serial number stands in the text as a quoted string padded to five digits, though the
  // order holds it as the number 1.
  EXPECT_NE(j::to_json(o).find("\"first\": \"00001\""), std::string::npos);
}

// An older station wrote the PIN's hash into the order's text, which anyone may read; it is read
// (for the record to move it), and a text written now never holds it.
TEST(Order, AnOlderTextsPinHashIsReadAndNeverWritten) {
  j::Order o = good();
  o.locked = true;
  std::string hash, why;
  ASSERT_TRUE(j::hash_pin("4711", &hash, &why));
  std::string text = j::to_json(o);
  EXPECT_EQ(text.find("\"pin\""), std::string::npos);
  // 14 is the length of "locked": true with its quotes, so the replacement puts the same member
  // back and adds the pin member after it.
  text.replace(text.find("\"locked\": true"), 14, "\"locked\": true,\n  \"pin\": \"" + hash + "\"");
  j::Order back;
  ASSERT_EQ(j::from_json(text, &back), j::kOrderOk);
  EXPECT_EQ(back.pin_hash, hash);
  // back holds a hash here and o holds none, yet their texts are equal, so pin_hash has no
  // influence on what to_json writes.
  EXPECT_EQ(j::to_json(back), j::to_json(o));
  EXPECT_EQ(j::to_json(back).find("$argon2"), std::string::npos);
}

// One fault for one refusal: spoil changes a fresh good() order, and code is what validate must
// then return. A case should break a single rule, or the code would depend on the order in which
// validate makes its checks.
struct BadCase {
  const char* name;
  std::function<void(j::Order&)> spoil;
  j::OrderCode code;
};

class OrderRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(OrderRefuses, WithItsCode) {
  j::Order o = good();
  GetParam().spoil(o);
  std::string detail;
  EXPECT_EQ(j::validate(o, &detail), GetParam().code);
  // The code is also the index into order_text, so the table's entries have to keep the order of
  // the codes.
  EXPECT_EQ(detail, j::order_text[GetParam().code]);
}

// Some cases sit right at a limit: 13 pagers against twelve serial numbers, or 100000 as the first
// number with six digits. The case no_end clears the quantity and both ranges, because any one of
// them would still give the order an end. The last case sets a real hash on an order that is not
// locked, which is refused just as a malformed hash on a locked one is. The names become test
// names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, OrderRefuses,
    ::testing::Values(
        BadCase{"name_with_slash", [](j::Order& o) { o.name = "../x"; }, j::kOrderName},
        BadCase{"name_with_dash_first", [](j::Order& o) { o.name = "-rf"; }, j::kOrderName},
        BadCase{"short_sha", [](j::Order& o) { o.image_sha256.pop_back(); }, j::kOrderImage},
        BadCase{"no_image", [](j::Order& o) { o.image_path.clear(); }, j::kOrderImage},
        BadCase{"delay", [](j::Order& o) { o.settings.delay = 1001; }, j::kOrderSettings},
        BadCase{"rules", [](j::Order& o) { o.settings.rules = "AAAAA?"; }, j::kOrderSettings},
        BadCase{"serials_reversed", [](j::Order& o) { o.serials = {9, 3}; }, j::kOrderSerials},
        BadCase{"serials_past_five_digits", [](j::Order& o) { o.serials = {1, 100000}; }, j::kOrderSerials},
        BadCase{"capcode_zero", [](j::Order& o) { o.capcodes = {0, 20}; }, j::kOrderCapcodes},
        BadCase{"more_than_the_range", [](j::Order& o) { o.quantity = 13; }, j::kOrderQuantity},
        BadCase{"no_end", [](j::Order& o) { o.quantity = 0, o.serials = {}, o.capcodes = {}; }, j::kOrderUnbounded},
        BadCase{"conninfo_password", [](j::Order& o) { o.record = "host=db password=s3cret"; }, j::kOrderRecord},
        BadCase{"uri_password", [](j::Order& o) { o.record = "postgresql://line:s3cret@db/rec"; }, j::kOrderRecord},
        BadCase{"hook_a_command_not_a_name", [](j::Order& o) { o.hook_fail = "sh -c id"; }, j::kOrderHook},
        BadCase{"hash_not_one", [](j::Order& o) { o.locked = true, o.pin_hash = "4711"; }, j::kOrderLock},
        BadCase{"hash_of_an_open_order", [](j::Order& o) { std::string why; ASSERT_TRUE(j::hash_pin("4711", &o.pin_hash, &why)); },
                j::kOrderLock}),
    [](const auto& info) { return std::string(info.param.name); });

// A number the file cannot hold exactly is refused, never cut into range.
TEST(Order, NumbersAreWholeAndInRangeOrRefused) {
  const std::string text = j::to_json(good());
  const std::string at = "\"quantity\": 10";
  ASSERT_NE(text.find(at), std::string::npos);
  // Each value would look plausible after a careless conversion: 4294967297 is 2^32 + 1 and would
  // become 1 in 32 bits, 18446744073709551615 would become -1 as a signed 64-bit number, and 2.5
  // would become 2. The quoted "10" is refused because the type counts too, not just the digits.
  for (const char* q : {"4294967297", "18446744073709551615", "1e30", "2.5", "-3", "\"10\""}) {
    std::string t = text;
    t.replace(t.find(at), at.size(), std::string("\"quantity\": ") + q);
    j::Order o;
    EXPECT_EQ(j::from_json(t, &o), j::kOrderSyntax) << q;
  }
  std::string huge = text;
  // A format number that does not fit is a syntax fault, while a whole number that is merely
  // another format, such as 2, gives kOrderFormat in the loading test below.
  huge.replace(huge.find("\"format\": 1"), 11, "\"format\": 4.4e23");
  j::Order o;
  EXPECT_EQ(j::from_json(huge, &o), j::kOrderSyntax);
}

// Orders once held hook commands. One whose only word is a name now names that hook; any other
// command in an order is refused, so none ever reaches a station's process table.
TEST(Order, AnOldHookCommandIsANameOrRefused) {
  const std::string text = j::to_json(good());
  const std::string at = "\"pass\": \"label\"";
  ASSERT_NE(text.find(at), std::string::npos) << text;
  struct Case {
    const char* value;
    j::OrderCode code;
    const char* name;
  };
  // An empty list and null both mean no hook. A list of one word is accepted only if that word is
  // a valid hook name, so "/bin/true" fails on its slashes. A list or string of the wrong content
  // gives kOrderHook, but a bare number is neither and gives kOrderSyntax.
  for (const Case& c : {Case{"[\"label\"]", j::kOrderOk, "label"}, Case{"[]", j::kOrderOk, ""},
                        Case{"null", j::kOrderOk, ""}, Case{"[\"sh\", \"-c\", \"id\"]", j::kOrderHook, ""},
                        Case{"[\"/bin/true\"]", j::kOrderHook, ""}, Case{"\"sh -c id\"", j::kOrderHook, ""},
                        Case{"[1]", j::kOrderHook, ""}, Case{"7", j::kOrderSyntax, ""}}) {
    std::string t = text;
    t.replace(t.find(at), at.size(), std::string("\"pass\": ") + c.value);
    j::Order o;
    std::string why;
    EXPECT_EQ(j::from_json(t, &o, &why), c.code) << c.value << ": " << why;
    // The name is compared for accepted values only; the empty name beside a refused value is a
    // filler.
    if (c.code == j::kOrderOk) {
      EXPECT_EQ(o.hook_pass, c.name) << c.value;
    }
  }
  std::string t = text;
  t.replace(t.find(at), at.size(), "\"pass\": [\"sh\", \"-c\", \"id\"]");
  j::Order o;
  std::string why;
  ASSERT_EQ(j::from_json(t, &o, &why), j::kOrderHook);
  EXPECT_NE(why.find("holds a command; an order only names a hook"), std::string::npos) << why;
}

TEST(Order, AUserAtHostTargetHoldsNoPassword) {
  j::Order o = good();
  // The colon before 5432 belongs to the port and must not be taken for the one between a user and
  // a password, as in line:s3cret@db, which is refused above.
  o.record = "postgresql://line@db:5432/rec";
  EXPECT_EQ(j::validate(o), j::kOrderOk);
}

TEST(Order, RangesParseWithinTheirBounds) {
  // A single number is a range of one, so "42" gives 42 to 42, and leading zeros do not make a
  // number octal: "00012" is 12. A reversed range is refused, not swapped, and a missing end is
  // not read as open.
  const struct {
    const char* text;
    bool ok;
    long long first, last;
  } cases[] = {{"00001-00012", true, 1, 12}, {"42", true, 42, 42}, {"12-1", false, 0, 0}, {"1-100000", false, 0, 0},
               {"-5", false, 0, 0},          {"a-b", false, 0, 0}, {"", false, 0, 0},     {"1-", false, 0, 0}};
  for (const auto& c : cases) {
    j::Range r;
    EXPECT_EQ(j::parse_range(c.text, 0, j::kMaxSerial, &r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.first, c.first) << c.text;
      EXPECT_EQ(r.last, c.last) << c.text;
    }
  }
}

TEST(Order, SavesAtomicallyAndLoadsOnlyRegularFiles) {
  TempDir dir;
  j::Order o = good();
  ASSERT_EQ(j::save(o), j::kOrderOk);
  j::Order back;
  ASSERT_EQ(j::load(o.name, &back), j::kOrderOk);
  EXPECT_EQ(j::to_json(back), j::to_json(o));

  std::string detail;
  EXPECT_EQ(j::load("nothing", &back, &detail), j::kOrderMissing);
  ASSERT_EQ(mkfifo("fifo.order", 0600), 0);
  EXPECT_EQ(j::load("fifo", &back, &detail), j::kOrderUnreadable);  // returns at once, never waits for a writer
  EXPECT_EQ(detail, "fifo.order: not a regular file");
  EXPECT_EQ(vantiro::image::file_fault.code, vantiro::image::FileCode::ok);  // the reason is in detail, not left behind
  // A fault pending from before is neither taken for this one nor dropped.
  vantiro::image::set_file_fault("vantiro.ini", vantiro::image::FileCode::link_refused, 0);
  EXPECT_EQ(j::load("nothing", &back, &detail), j::kOrderMissing);
  EXPECT_EQ(detail, "nothing.order: no such file");
  EXPECT_EQ(vantiro::image::file_fault.code, vantiro::image::FileCode::link_refused);
  vantiro::image::clear_file_fault();
  // The blanks are no order either, so kOrderTooLarge instead of kOrderSyntax shows that the size
  // is judged before the text.
  dir.write("big.order", std::string(70000, ' '));
  EXPECT_EQ(j::load("big", &back), j::kOrderTooLarge);
  dir.write("text.order", "name = \"A1\"\n");
  EXPECT_EQ(j::load("text", &back), j::kOrderSyntax);
  // Every other member is missing here, yet the answer is kOrderFormat: the format is judged
  // first, so a file of another format is not reported as a damaged one.
  dir.write("newer.order", "{\"format\": 2}");
  EXPECT_EQ(j::load("newer", &back), j::kOrderFormat);
  dir.write("hole.order", "{\"format\": 1, \"name\": \"hole\"}");
  EXPECT_EQ(j::load("hole", &back, &detail), j::kOrderSyntax);
  EXPECT_EQ(detail, "hole.order: not an order file: \"created\" missing or malformed");
  EXPECT_EQ(j::load("../etc", &back), j::kOrderName);

  // A spoilt order is not written over a good one.
  o.quantity = 99;
  // save checks the order before it touches the file: 99 is more than the twelve serial numbers,
  // and the load after it still finds the quantity of 10.
  EXPECT_EQ(j::save(o), j::kOrderQuantity);
  ASSERT_EQ(j::load(good().name, &back), j::kOrderOk);
  EXPECT_EQ(back.quantity, 10);
}

// An older station's file held the PIN's hash: the first load writes it anew without, as the order it was.
TEST(Order, LoadingAnOlderFileMovesItsPinHashOut) {
  TempDir dir;
  j::Order o = good();
  o.locked = true;
  ASSERT_EQ(j::save(o), j::kOrderOk);
  const std::string file = j::file_of(o.name);
  std::string text = dir.read(file.c_str());
  const std::string hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  text.replace(text.find("\"locked\": true"), 14, "\"locked\": true,\n  \"pin\": \"" + hash + "\"");
  dir.write(file.c_str(), text);
  j::Order back;
  ASSERT_EQ(j::load(o.name, &back), j::kOrderOk);
  // from_json keeps the hash it reads, as the earlier test shows; it is load that empties the
  // field and rewrites the file. A load can therefore change the file on disk.
  EXPECT_TRUE(back.pin_hash.empty());
  EXPECT_EQ(dir.read(file.c_str()), j::to_json(o));
}

// An order file reached through a link another user planted is not read; a link of this user's is.
TEST(Order, AFileThroughAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  j::Order o = good();
  // All three paths lead to this one order named "real". Loading it as "mine" succeeds, so the
  // name inside a file need not match the name it was loaded by.
  o.name = "real";
  ASSERT_EQ(j::save(o), j::kOrderOk);
  ASSERT_EQ(symlink("real.order", "planted.order"), 0);
  // lchown changes the link itself; chown would follow it and give away real.order instead,
  // leaving the link with its old owner.
  ASSERT_EQ(lchown("planted.order", 65534, 65534), 0);
  ASSERT_EQ(symlink("real.order", "mine.order"), 0);
  j::Order back;
  std::string detail;
  EXPECT_EQ(j::load("planted", &back, &detail), j::kOrderUnreadable);
  EXPECT_NE(detail.find("is a link of another user"), std::string::npos) << detail;
  EXPECT_EQ(j::load("mine", &back, &detail), j::kOrderOk) << detail;
}

// Looks for the library in the list of files mapped into this process, which Linux keeps in
// /proc/self/maps. If that file cannot be opened the answer is false, so the later check that
// expects true is what shows the lookup works.
bool sodium_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libsodium") != std::string::npos) return true;
  return false;
}

// libsodium is loaded by the first hash, never at start-up (each test is a process of its own).
TEST(Order, TheImageHashFindsAChangedFile) {
  EXPECT_FALSE(sodium_mapped());
  TempDir dir;
  dir.write("line.wri", "abc");
  j::Order o = good();
  std::string hex;
  ASSERT_EQ(j::file_sha256("line.wri", &hex), j::kOrderOk);
  EXPECT_EQ(hex, kSha);
  EXPECT_TRUE(sodium_mapped());
  EXPECT_EQ(j::check_image(o), j::kOrderOk);
  // The new content has the same length as the old, so only a comparison of the hash can tell them
  // apart.
  dir.write("line.wri", "abd");
  std::string detail;
  EXPECT_EQ(j::check_image(o, &detail), j::kOrderImageChanged);
  EXPECT_EQ(detail, "line.wri: image changed since the order was made");
  ASSERT_EQ(unlink("line.wri"), 0);
  EXPECT_EQ(j::check_image(o), j::kOrderImageUnreadable);
}

TEST(Order, ThePinIsASaltedHashThatOnlyTheRightPinOpens) {
  std::string a, b, why;
  ASSERT_TRUE(j::hash_pin("4711", &a, &why)) << why;
  ASSERT_TRUE(j::hash_pin("4711", &b, &why)) << why;
  // The same PIN gives two different strings because each hash takes a fresh salt. Hashes can't be
  // compared with each other; a PIN has to go through pin_ok, which finds the salt in the stored
  // string.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(j::pin_ok(a, "4711", &why)) << why;
  for (const auto& [hash, pin] : {std::pair<std::string, std::string>{a, "4712"}, {a, ""}, {"", "4711"}}) {
    why.clear();
    EXPECT_FALSE(j::pin_ok(hash, pin, &why));  // no hash opens to no PIN
    EXPECT_EQ(why, "wrong PIN");
  }
  std::string h;
  EXPECT_FALSE(j::hash_pin("123", &h, &why));
  EXPECT_EQ(why, "a PIN is 4 to 64 characters, not 3");
  EXPECT_FALSE(j::hash_pin(std::string(65, '1'), &h, &why));
  // The literal is split because a hex escape takes in all hex digits after it: "\x011" would be
  // one character, leaving a PIN of three that fails on its length. Split, it has four characters
  // and reaches the check for control characters.
  EXPECT_FALSE(j::hash_pin("47\x01" "1", &h, &why));
  EXPECT_EQ(why, "a PIN holds no control characters");
  // h was passed to all three refused calls, so a refusal leaves no partial hash behind.
  EXPECT_TRUE(h.empty());
  std::string pin = "4711";
  j::wipe(&pin);
  EXPECT_TRUE(pin.empty());
}

// Both the serial number and the capcode must lie in their ranges, ends included, and text that is
// not all digits lies in none. The goal is the quantity if there is one, otherwise the size of a
// range: serials 1 to 12 give 12, and once these are cleared capcodes 1003 to 1014 give 1014 -
// 1003 + 1 = 12.
TEST(Order, RangesBoundTheIdentityAndTheGoal) {
  j::Order o = good();
  EXPECT_TRUE(j::in_range(o, "00001", "0001003"));
  EXPECT_TRUE(j::in_range(o, "00012", "0001014"));
  EXPECT_FALSE(j::in_range(o, "00013", "0001003"));
  EXPECT_FALSE(j::in_range(o, "00005", "0001015"));
  EXPECT_FALSE(j::in_range(o, "0000A", "0001003"));
  EXPECT_EQ(j::goal(o), 10);
  o.quantity = 0;
  EXPECT_EQ(j::goal(o), 12);
  o.serials = {};
  // An empty range sets no limit, so even 99999 passes, while the capcode is still held to its own
  // range.
  EXPECT_TRUE(j::in_range(o, "99999", "0001004"));
  EXPECT_EQ(j::goal(o), 12);
}

}  // namespace
