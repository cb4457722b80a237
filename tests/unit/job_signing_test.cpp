// Signed locked orders: the key pair, the signature over the order's text and
// its version, and the station's trust: its own trust files and the versions it
// has seen, never the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "job/order.h"
#include "job/signing.h"
#include "temp_dir.h"

namespace {

namespace j = vantiro::job;
using vantiro::testing::TempDir;

const std::string kPass = "correct horse";

j::Order locked_order() {
  j::Order o;
  o.name = "L1";
  o.created_ms = 1766577600123;
  o.image_path = "line.wri";
  o.image_sha256 = std::string(64, 'a');
  o.quantity = 10;
  o.locked = true;
  return o;
}

// A fresh folder with a key pair whose public key this station trusts.
struct Station {
  TempDir dir;
  std::string key_id;
  Station() {
    std::string why;
    EXPECT_TRUE(j::create_key("sup.key", kPass, &key_id, &why)) << why;
    dir.write("trusted-keys", "# the line's supervisor\n" + key_id + " supervisor\n");
    ::chmod("trusted-keys", 0644);
  }
  j::Order signed_order() const {
    j::Order o = locked_order();
    std::string why;
    EXPECT_TRUE(j::sign(&o, "sup.key", kPass, &why)) << why;
    return o;
  }
};

TEST(Signing, TheKeyIsSealedAndOnlyItsPassphraseOpensIt) {
  TempDir dir;
  std::string id, why;
  EXPECT_FALSE(j::create_key("k", "too short", &id, &why));
  EXPECT_NE(why.find("at least 10"), std::string::npos) << why;
  ASSERT_TRUE(j::create_key("k", kPass, &id, &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat("k", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.read("k.pub"), id + "\n");
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(dir.read("k").find(id), std::string::npos);
  EXPECT_FALSE(j::create_key("k", kPass, &id, &why));  // never over a key
  EXPECT_NE(why.find("exists already"), std::string::npos) << why;

  j::Order o = locked_order();
  EXPECT_FALSE(j::sign(&o, "k", "wrong passphrase", &why));
  EXPECT_NE(why.find("wrong passphrase"), std::string::npos) << why;
  EXPECT_FALSE(o.signature.set());
  ASSERT_TRUE(j::sign(&o, "k", kPass, &why)) << why;
  EXPECT_EQ(o.signature.version, 1);
  EXPECT_EQ(o.signature.key, id);
  j::Order back;
  ASSERT_EQ(j::from_json(j::to_json(o), &back), j::kOrderOk);
  EXPECT_EQ(j::to_json(back), j::to_json(o));
}

TEST(Signing, AStationTrustsOnlyAGoodSignatureOfAKnownKey) {
  Station s;
  std::string why;
  const j::Order o = s.signed_order();
  EXPECT_EQ(j::check(o, &why), j::kTrustOk) << why;

  struct Case {
    const char* name;
    std::function<void(j::Order&)> spoil;
    j::TrustCode code;
  };
  const Case cases[] = {
      {"a raised quantity", [](j::Order& x) { x.quantity = 11; }, j::kTrustBadSignature},
      {"the lock cleared", [](j::Order& x) { x.locked = false; }, j::kTrustBadSignature},
      {"the signature dropped", [](j::Order& x) { x.signature = {}; }, j::kTrustUnsigned},
      {"a version raised", [](j::Order& x) { x.signature.version = 7; }, j::kTrustBadSignature},
      {"unlocked and unsigned, seen signed", [](j::Order& x) { x.signature = {}; x.locked = false; },
       j::kTrustUnsigned},
  };
  for (const Case& c : cases) {
    j::Order x = o;
    c.spoil(x);
    // The change written into the record by hand: the text is all a station gets.
    j::Order read;
    ASSERT_EQ(j::from_json(j::to_json(x), &read), j::kOrderOk) << c.name;
    EXPECT_EQ(j::check(read, &why), c.code) << c.name << ": " << why;
  }

  // A key of its own: well signed, but by no key this station trusts.
  std::string other;
  ASSERT_TRUE(j::create_key("other.key", kPass, &other, &why)) << why;
  j::Order x = locked_order();
  ASSERT_TRUE(j::sign(&x, "other.key", kPass, &why));
  EXPECT_EQ(j::check(x, &why), j::kTrustUnknownKey);
  EXPECT_NE(why.find("no trusted-keys file"), std::string::npos) << why;

  // A trust file that others may write is no trust.
  ::chmod("trusted-keys", 0666);
  EXPECT_EQ(j::check(o, &why), j::kTrustFiles);
  EXPECT_NE(why.find("others may write it"), std::string::npos) << why;
}

TEST(Signing, AnOlderVersionThanOneSeenIsRefused) {
  Station s;
  std::string why;
  const j::Order v1 = s.signed_order();
  j::Order v2 = v1;
  v2.quantity = 12;
  ASSERT_TRUE(j::sign(&v2, "sup.key", kPass, &why));
  EXPECT_EQ(v2.signature.version, 2);
  EXPECT_EQ(j::check(v1, &why), j::kTrustOk) << why;
  EXPECT_EQ(j::check(v2, &why), j::kTrustOk) << why;
  EXPECT_EQ(j::seen_version("L1"), 2);
  EXPECT_EQ(j::check(v2, &why), j::kTrustOk) << why;  // the same again is no replay
  EXPECT_EQ(j::check(v1, &why), j::kTrustOlder);
  EXPECT_NE(why.find("version 1 is older than version 2"), std::string::npos) << why;
}

// A station that never saw a locked order signed cannot tell it, rewritten in the record without its lock
// and signature, from an open order. Once it trusts a key it runs signed orders only, unless its own
// trust file says allow-unsigned; a station with no key runs open orders as before.
TEST(Signing, AStationThatTrustsAKeyRunsOnlySignedOrders) {
  Station s;
  std::string why;
  j::Order stripped = s.signed_order();
  stripped.locked = false;
  stripped.signature = {};
  ASSERT_EQ(j::seen_version("L1"), 0);
  EXPECT_EQ(j::check(stripped, &why), j::kTrustUnsigned);
  EXPECT_NE(why.find("runs only signed orders"), std::string::npos) << why;
  EXPECT_EQ(j::check(stripped, &why, false), j::kTrustOk) << why;  // `order edit` may still change it

  j::Order open = locked_order();
  open.name = "O1";
  open.locked = false;
  ASSERT_TRUE(j::sign(&open, "sup.key", kPass, &why)) << why;  // order create --sign
  EXPECT_EQ(j::check(open, &why), j::kTrustOk) << why;
  open.quantity = 11;
  EXPECT_EQ(j::check(open, &why), j::kTrustBadSignature);

  s.dir.write("trusted-keys", s.key_id + "\nallow-unsigned\n");
  EXPECT_EQ(j::check(stripped, &why), j::kTrustOk) << why;
  ::unlink("trusted-keys");
  EXPECT_EQ(j::check(stripped, &why), j::kTrustOk) << why;
  EXPECT_EQ(j::check(locked_order(), &why), j::kTrustUnsigned);  // a locked one is signed, key or none
  // An older station's locked order is signed at its first change; once seen signed, never again unsigned.
  EXPECT_EQ(j::check(locked_order(), &why, false), j::kTrustOk) << why;
  ASSERT_TRUE(j::note_version("L1", 1, &why)) << why;
  EXPECT_EQ(j::check(locked_order(), &why, false), j::kTrustUnsigned);
}

}  // namespace
