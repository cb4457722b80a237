// The command table: which first words run headless, and which mistyped word
// names which command.
#include "cli/headless.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantiro {
namespace {

cli::Runner no_runner(CLI::App*, cli::Setup&) { return [] { return 0; }; }

// A front end above cli joins the table as main adds the gang.
constexpr cli::Command kMore[] = {{"gang", "many ports", no_runner}};

bool headless(std::vector<std::string> words, std::span<const cli::Command> more = kMore) {
  words.insert(words.begin(), "vantiro");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return cli::wants_headless(static_cast<int>(argv.size()), argv.data(), more);
}

TEST(CommandTable, FirstWordsThatRunHeadless) {
  EXPECT_TRUE(headless({"read"}));
  EXPECT_TRUE(headless({"record", "list"}));
  EXPECT_TRUE(headless({"-C", "dir", "gang"}));
  EXPECT_TRUE(headless({"gang"}));
  EXPECT_FALSE(headless({"gang"}, {}));  // the gang is an entry only where main adds it
  EXPECT_FALSE(headless({}));
  EXPECT_FALSE(headless({"QJ"}));
  EXPECT_FALSE(headless({"raed"}));     // near a command, but no command: main decides
  EXPECT_FALSE(headless({"READ"}));
}

TEST(CommandTable, NearCommands) {
  const struct {
    const char* word;
    const char* meant;  // nullptr: no command is near
  } cases[] = {
      {"raed", "read"},  {"READ", "read"},       {"rea", "read"},         {"wirte", "write"},
      {"versoin", "version"}, {"shw", "show"},   {"dif", "diff"},         {"aply", "apply"},
      {"prots", "ports"}, {"recrod", "record"},  {"gnag", "gang"},        {"foo", nullptr},
      {"QJ", nullptr},   {"readings", nullptr}, {"", nullptr},           {"r", nullptr},
      {"list", nullptr},  // a word of record's own table is not a command of the top
  };
  for (const auto& c : cases) {
    const char* got = cli::near_command(c.word, kMore);
    EXPECT_STREQ(got, c.meant) << c.word;
  }
  EXPECT_EQ(cli::near_command("gnag"), nullptr);  // without the entry, nothing near
}

}  // namespace
}  // namespace vantiro
