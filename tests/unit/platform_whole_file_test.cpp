#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

using namespace vantiro;
using platform::WholeFault;

namespace {

platform::FileRules rules(size_t max) {
  platform::FileRules r;
  r.max = max;
  return r;
}

}  // namespace

TEST(WholeFile, EachRuleRefusesWithItsFaultAndPath) {
  vantiro::testing::TempDir dir;
  dir.write("ok", "0123456789");
  dir.write("open", "0123456789");
  chmod("open", 0666);
  dir.write("shared", "0123456789");
  chmod("shared", 0640);
  dir.write("foreign", "x");
  if (getuid() == 0) {
    ASSERT_EQ(chown("foreign", 4242, 4242), 0);
  }
  mkdir("folder", 0755);
  mkfifo("fifo", 0644);  // opened, it would block a reader that waited for a writer
  symlink("ok", "link");

  platform::FileRules strict = rules(64);
  strict.others_write = false;
  platform::FileRules secret = rules(64);
  secret.others_read = false;
  platform::FileRules own = rules(64);
  own.owner = platform::Owner::self;
  const struct {
    const char* name;
    platform::FileRules rules;
    WholeFault fault;
  } cases[] = {
      {"ok", rules(10), WholeFault::none},
      {"link", rules(10), WholeFault::none},     // this user's link is followed
      {"ok", rules(9), WholeFault::too_large},
      {"missing", rules(10), WholeFault::missing},
      {"folder", rules(10), WholeFault::not_regular},
      {"fifo", rules(10), WholeFault::not_regular},
      {"open", strict, WholeFault::others_write},
      {"shared", strict, WholeFault::none},      // read by the group, written by its owner only
      {"shared", secret, WholeFault::others_read},
      {"ok", own, WholeFault::none},
  };
  for (const auto& c : cases) {
    std::string text = "stale", why;
    WholeFault fault = WholeFault::system;
    const bool ok = platform::read_whole_file(c.name, c.rules, &text, &fault, &why);
    EXPECT_EQ(fault, c.fault) << c.name << ": " << why;
    EXPECT_EQ(ok, c.fault == WholeFault::none) << c.name;
    if (ok) {
      EXPECT_EQ(text, "0123456789") << c.name;
    } else {
      EXPECT_EQ(text, "") << c.name << ": nothing of a refused file is kept";
      EXPECT_EQ(why, std::string(c.name) + ": " + platform::whole_fault_text[static_cast<int>(c.fault)]);
    }
  }
  if (getuid() == 0) {  // only root can give a file away
    std::string text, why;
    WholeFault fault = WholeFault::none;
    EXPECT_FALSE(platform::read_whole_file("foreign", own, &text, &fault, &why));
    EXPECT_EQ(fault, WholeFault::foreign_owner) << why;
  }
}
