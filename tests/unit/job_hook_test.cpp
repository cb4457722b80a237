// The hook runner: real processes through /bin/sh, each in a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "job/hook.h"
#include "temp_dir.h"

namespace {

namespace j = vantiro::job;
using vantiro::testing::TempDir;

// The script travels as one argument, so only the hook's own shell expands its $VARIABLES, and it
// does so from the environment the hook was given.
std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

// Whether pid is gone or only a zombie waiting for init.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // An unreadable stat file counts as gone: the entry under /proc disappears once a process has
  // been reaped.
  if (!std::getline(stat, text)) return true;
  // The command name in parentheses may itself hold spaces or a ')', so the last ')' is the one
  // that ends it. The state letter stands two characters further on: in "123 (sleep) Z 1" the
  // parenthesis is at 10 and the Z at 12.
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

TEST(Hook, StdinGetsTheWholeInputAndTheEnvironmentItsVariables) {
  TempDir dir;
  std::string input = "{\"row\":\"";
  for (int i = 0; i < 300000; ++i) input += static_cast<char>('a' + i % 26);  // past any pipe's buffer
  input += "\"}\n";
  // These three are set in the test's own process, where a child would inherit them unless
  // run_hook takes them out.
  setenv("VANTIRO_PIN", "1234", 1);
  setenv("PGPASSWORD", "s3cret", 1);
  setenv("VANTIRO_RECORD", "host=db user=line password=s3cret", 1);
  // The form ${NAME-none} prints "none" only for an unset variable. One passed on with an empty
  // value would print nothing, so the check tells removed from merely blanked.
  const j::HookResult r = j::run_hook(
      sh("cat > got.json; echo \"$VANTIRO_SERIAL/$VANTIRO_ORDER/${VANTIRO_PIN-none}/${PGPASSWORD-none}/"
         "${VANTIRO_RECORD-none}\" > env"),
      input, {{"VANTIRO_SERIAL", "00042"}, {"VANTIRO_ORDER", "A1"}}, 20000);
  setenv("VANTIRO_RECORD", "host=db user=line", 1);
  const j::HookResult plain = j::run_hook(sh("echo \"$VANTIRO_RECORD\" > record"), "", {}, 20000);
  // Cleared before the checks, so that no later test in this process starts with these values.
  for (const char* v : {"VANTIRO_PIN", "PGPASSWORD", "VANTIRO_RECORD"}) unsetenv(v);
  EXPECT_EQ(plain.code, j::kHookOk);
  EXPECT_EQ(dir.read("record"), "host=db user=line\n") << "a target without a password is no secret";
  EXPECT_EQ(r.code, j::kHookOk) << r.first_line;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("got.json"), input);
  EXPECT_EQ(dir.read("env"), "00042/A1/none/none/none\n");  // no PIN, no server password reaches a hook
  EXPECT_EQ(j::hook_report(r), "");
}

// A link another user planted is never followed to a program this user runs,
// in the folders on the way neither; a link of this user's is.
TEST(Hook, ALinkOfAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  dir.write("evil.sh", "#!/bin/sh\ntouch ran\n");
  ASSERT_EQ(chmod((dir.path() + "/evil.sh").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/real").c_str(), 0755), 0);
  dir.write("real/ok.sh", "#!/bin/sh\ntouch ran\n");
  ASSERT_EQ(chmod((dir.path() + "/real/ok.sh").c_str(), 0755), 0);
  const uid_t nobody = 65534;
  for (const char* link : {"planted.sh", "planted-dir"}) {
    // Both targets belong to the user running the test, so the owner of the link is the only thing
    // that can cause a refusal.
    ASSERT_EQ(symlink(std::string(link) == "planted.sh" ? "evil.sh" : "real", (dir.path() + "/" + link).c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the target instead.
    ASSERT_EQ(lchown((dir.path() + "/" + link).c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(symlink("evil.sh", (dir.path() + "/mine.sh").c_str()), 0);
  // The first path ends in the foreign link, the second only passes through one on the way to a
  // regular file.
  for (const std::string& program : {dir.path() + "/planted.sh", dir.path() + "/planted-dir/ok.sh"}) {
    const j::HookResult r = j::run_hook({program}, "", {}, 5000);
    EXPECT_EQ(r.code, j::kHookNotStarted) << program;
    EXPECT_NE(r.first_line.find("is a link of another user"), std::string::npos) << r.first_line;
    EXPECT_FALSE(dir.exists("ran"));
  }
  // This run comes last because it creates "ran", which the loop above needs to be absent.
  const j::HookResult mine = j::run_hook({dir.path() + "/mine.sh"}, "", {}, 5000);
  EXPECT_EQ(mine.code, j::kHookOk) << mine.first_line;
  EXPECT_TRUE(dir.exists("ran"));
}

TEST(Hook, RunsWithoutATerminalInASessionOfItsOwn) {
  TempDir dir;
  // Field 6 of /proc/PID/stat is the session id, and it equals the shell's own pid $$ only when
  // the shell leads its session. The closing echo succeeds, so the script exits 0 even when a
  // bracket test before it is false.
  const j::HookResult r = j::run_hook(
      sh("[ -t 0 ] && echo tty0 >> out; [ -t 1 ] && echo tty1 >> out; set -- $(cut -d' ' -f6 /proc/$$/stat); "
         "[ \"$1\" = $$ ] && echo leader >> out; echo hidden"),
      "", {}, 20000);
  EXPECT_EQ(r.code, j::kHookOk) << r.first_line;
  EXPECT_EQ(dir.read("out"), "leader\n");
}

// Nothing the station holds open, such as its port or its record, reaches a hook.
TEST(Hook, InheritsNoDescriptorButItsThree) {
  TempDir dir;
  const int held = open("held", O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC, as a careless library would
  // Below 3 the number would be one of the standard descriptors, which the script expects to find
  // open.
  ASSERT_GE(held, 3);
  const std::string fd = std::to_string(held);
  const j::HookResult r =
      j::run_hook(sh("for n in 0 2 " + fd + "; do [ -e /proc/$$/fd/$n ] && echo $n >> fds; done; true"), "", {}, 20000);
  close(held);
  EXPECT_EQ(r.code, j::kHookOk) << r.first_line;
  EXPECT_EQ(dir.read("fds"), "0\n2\n");
}

TEST(Hook, KeepsTheExitStatusAndTheFirstLineOfStderr) {
  TempDir dir;
  // The line ends in CR LF, and the CR must be dropped along with the second line.
  const j::HookResult r = j::run_hook(sh("printf 'no paper\\r\\nsecond\\n' >&2; exit 3"), "", {}, 20000);
  EXPECT_EQ(r.code, j::kHookFailed);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.first_line, "no paper");
  EXPECT_EQ(j::hook_report(r), "hook: exit 3: no paper");

  // The line reaches a terminal and the row: a C1 control (CSI, \302\233) becomes '?' as a C0 one does.
  const j::HookResult hostile = j::run_hook(sh("printf 'jam\\302\\2332J\\033[0m\\n' >&2; exit 4"), "", {}, 20000);
  // The two bytes \302\233 are one character and give one '?', then "2J" stays; ESC gives the
  // second '?', and "[0m" stays as plain text.
  EXPECT_EQ(hostile.first_line, "jam?2J?[0m");

  // Run without a shell: sh would start and exit with a status of its own, which would count as a
  // failed hook and not as one that never started.
  const j::HookResult missing = j::run_hook({"no-such-hook-program"}, "", {}, 20000);
  EXPECT_EQ(missing.code, j::kHookNotStarted);
  EXPECT_EQ(j::hook_report(missing), "hook: no-such-hook-program: no such program");
}

// A hook past its deadline is killed with everything it started; the caller waits
// about the deadline, not the hook's sleep.
TEST(Hook, AHangingHookIsKilledWithItsProcessGroupAtTheDeadline) {
  TempDir dir;
  const auto t0 = std::chrono::steady_clock::now();
  // The shell notes the pid of its background sleep, then waits on it, so both are alive when the
  // 300 ms run out.
  const j::HookResult r = j::run_hook(sh("sleep 60 & echo $! > child; wait"), "{}", {}, 300);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.code, j::kHookTimeout);
  // Half of the 60 s sleep: loose enough for a slow machine, yet a caller that waited for the
  // sleep to finish would still fail.
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(j::hook_report(r, 300), "hook: timeout after 0.3 s");
  EXPECT_EQ(j::hook_report(r), "hook: timeout after 10 s");
  // An empty file gives 0, which the next check stops before it is taken for a pid.
  const pid_t child = std::atoi(dir.read("child").c_str());
  ASSERT_GT(child, 0);
  bool dead = false;
  // The child is not this process's to wait for, so its end is polled: 200 rounds of 10 ms, about
  // 2 s at most.
  for (int i = 0; i < 200 && !(dead = gone(child)); ++i) usleep(10000);
  EXPECT_TRUE(dead) << "the hook's background child outlived it";
}

// A hook that never reads its stdin must neither block nor kill the caller with SIGPIPE.
TEST(Hook, AHookThatIgnoresItsInputEndsNormally) {
  // 1 MiB is more than a Linux pipe holds by default (64 KiB), so input is still unwritten when
  // "true" exits.
  const std::string big(1 << 20, 'x');
  const j::HookResult r = j::run_hook({"true"}, big, {}, 20000);
  EXPECT_EQ(r.code, j::kHookOk);
}

struct ParseCase {
  // Used as the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* text;
  std::vector<std::string> argv;  // empty: refused
};

class HookParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HookParse, Reads) {
  std::vector<std::string> argv;
  const bool ok = j::parse_hook(GetParam().text, &argv);
  // An empty argv in the table stands for a refusal, so the expected return value follows from it.
  EXPECT_EQ(ok, !GetParam().argv.empty());
  if (ok) {
    EXPECT_EQ(argv, GetParam().argv);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HookParse,
    ::testing::Values(ParseCase{"words", "  logger -t vantiro  ", {"logger", "-t", "vantiro"}},
                      ParseCase{"json", R"(["sh", "-c", "vantiro label \"$VANTIRO_ID\" --zpl | lp"])",
                                {"sh", "-c", "vantiro label \"$VANTIRO_ID\" --zpl | lp"}},
                      ParseCase{"blank", "   ", {}}, ParseCase{"empty_array", "[]", {}},
                      ParseCase{"not_strings", "[\"a\", 1]", {}}, ParseCase{"broken_json", "[\"a\"", {}},
                      ParseCase{"empty_program", "[\"\"]", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A station runs only what its own files map a hook's name to: the folder's first, then the system's;
// a name neither maps, a file another user could write and a line that is no mapping all run nothing.
TEST(StationHook, MapsANameOnlyThroughTheStationsOwnFiles) {
  TempDir dir;
  // Covers a comment, a blank line, a JSON command, and a plain command with spaces around both
  // its name and its words.
  dir.write("vantiro-hooks", "# the label printer\n\nlabel = [\"sh\", \"-c\", \"echo hi\"]\n  mes =  logger -t vantiro \n");
  ASSERT_EQ(chmod((dir.path() + "/vantiro-hooks").c_str(), 0644), 0);
  // "mes" is mapped here too, with another command, so a lookup that preferred this file would
  // show.
  dir.write("system", "mes = never-this\nsystem-only = true\n");
  ASSERT_EQ(chmod((dir.path() + "/system").c_str(), 0600), 0);
  const std::vector<std::string> files = {"vantiro-hooks", "system", "missing"};
  std::vector<std::string> argv;
  std::string why;
  ASSERT_TRUE(j::station_hook("label", &argv, &why, files)) << why;
  EXPECT_EQ(argv, (std::vector<std::string>{"sh", "-c", "echo hi"}));
  ASSERT_TRUE(j::station_hook("mes", &argv, &why, files)) << why;
  EXPECT_EQ(argv, (std::vector<std::string>{"logger", "-t", "vantiro"}));
  ASSERT_TRUE(j::station_hook("system-only", &argv, &why, files)) << why;
  EXPECT_EQ(argv, (std::vector<std::string>{"true"}));
  EXPECT_FALSE(j::station_hook("gate", &argv, &why, files));
  EXPECT_EQ(why, "hook 'gate' is not configured on this station");
  EXPECT_FALSE(j::station_hook("gate", &argv, &why, {"missing"}));

  // 0664 adds only group write; the content is the same that was accepted above.
  ASSERT_EQ(chmod((dir.path() + "/vantiro-hooks").c_str(), 0664), 0);
  EXPECT_FALSE(j::station_hook("label", &argv, &why, files));
  EXPECT_NE(why.find("others may write it"), std::string::npos) << why;
  ASSERT_EQ(chmod((dir.path() + "/vantiro-hooks").c_str(), 0644), 0);
  // Mode 0600 passes the permission check, so the file type alone is the reason. A plain blocking
  // open of a FIFO with no writer would hang here.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(j::station_hook("label", &argv, &why, {"fifo"}));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  dir.write("bad", "label = true\nsh -c id\n");
  ASSERT_EQ(chmod((dir.path() + "/bad").c_str(), 0600), 0);
  EXPECT_FALSE(j::station_hook("label", &argv, &why, {"bad"}));
  EXPECT_NE(why.find("line 2: not NAME = COMMAND"), std::string::npos) << why;
}

TEST(StationHook, AFileOrLinkOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  const uid_t nobody = 65534;
  dir.write("theirs", "label = true\n");
  ASSERT_EQ(chown((dir.path() + "/theirs").c_str(), nobody, nobody), 0);
  dir.write("mine", "label = true\n");
  ASSERT_EQ(chmod((dir.path() + "/mine").c_str(), 0644), 0);
  // The target is acceptable by owner and mode, which leaves the link's owner as the only ground
  // for refusal.
  ASSERT_EQ(symlink("mine", (dir.path() + "/planted").c_str()), 0);
  ASSERT_EQ(lchown((dir.path() + "/planted").c_str(), nobody, nobody), 0);
  std::vector<std::string> argv;
  std::string why;
  EXPECT_FALSE(j::station_hook("label", &argv, &why, {"theirs"}));
  EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
  EXPECT_FALSE(j::station_hook("label", &argv, &why, {"planted"}));
  EXPECT_NE(why.find("is a link of another user"), std::string::npos) << why;
}

// The order's names go through the station's map; without one the context's own commands run.
TEST(StationHook, ARowGetsTheOrdersNamedHookElseTheEnvironments) {
  TempDir dir;
  // hook_for is given no list of files, so this relies on the file's name and on the test's folder
  // being the current one.
  dir.write("vantiro-hooks", "label = echo pass\n");
  ASSERT_EQ(chmod((dir.path() + "/vantiro-hooks").c_str(), 0644), 0);
  vantiro::platform::Context context;
  context.hook_pass = "echo env-pass";
  context.hook_fail = "echo env-fail";
  vantiro::record::Entry pass;
  pass.operation = vantiro::record::Operation::write;
  pass.result = vantiro::record::kPass;
  vantiro::record::Entry fail = pass;
  // Any result other than kPass selects the fail side.
  fail.result = vantiro::record::kPass + 1;
  std::vector<std::string> argv;
  std::string why;
  ASSERT_TRUE(j::hook_for("label", "", context, pass, &argv, &why));
  EXPECT_EQ(argv, (std::vector<std::string>{"echo", "pass"}));
  // The order names a hook only for a pass, so a failed row falls back to the context's hook_fail.
  ASSERT_TRUE(j::hook_for("label", "", context, fail, &argv, &why));
  EXPECT_EQ(argv, (std::vector<std::string>{"echo", "env-fail"}));
  // A name the station does not map is an error, and does not fall back to "echo env-fail".
  EXPECT_FALSE(j::hook_for("label", "mes", context, fail, &argv, &why));
  EXPECT_EQ(why, "hook 'mes' is not configured on this station");
  EXPECT_TRUE(j::hook_for("", "", {}, fail, &argv, &why)) << "no hook at all is no fault";
  // argv was filled by earlier calls, so success with no hook must also leave it empty, or an old
  // command would run.
  EXPECT_TRUE(argv.empty());
}

}  // namespace
