// The record's own files, the database and the spool, against what another
// user or a stray FIFO can put in their place, and the secrets in a target.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "image/pager_image.h"
#include "record/record.h"
#include "temp_dir.h"

namespace {

namespace r = vantiro::record;
using vantiro::testing::TempDir;

constexpr uid_t kNobody = 65534;

// f's result in a child, or -1 when the child still ran after 10 s (it is killed then).
int in_child(const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid == 0) _exit(f());
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

r::Entry pass_entry() {
  r::Entry e = r::start(r::Mode::factory, r::Operation::write, "/dev/ttyUSB0");
  e.result = r::kPass;
  e.text = "Data write end";
  r::take_identity(e);
  return e;
}

// A store that cannot be reached: a SQLite file under a file.
std::string broken(const TempDir& dir) {
  dir.write("afile", "x");
  return dir.path() + "/afile/record.db";
}

class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vantiro::image::reset();
    r::reset();
  }
  void TearDown() override { r::reset(); }
  TempDir dir_;
};

TEST_F(RecordFiles, FifoSpoolNeitherHangsNorTakesTheEntry) {
  ASSERT_EQ(mkfifo("vt.spool", 0644), 0);
  // A working store takes the entry; the spool is let be.
  EXPECT_EQ(in_child([] {
              r::open_target("", "vt");
              r::Entry e = pass_entry();
              return static_cast<int>(r::append(e));
            }),
            r::kOk);
  // A failed store cannot spool into it, and says why.
  const std::string target = broken(dir_);
  EXPECT_EQ(in_child([&] {
              r::open_target(target.c_str(), "vt");
              r::Entry e = pass_entry();
              const r::Code c = r::append(e);
              return c == r::kLost && r::reason().find("not a regular file") != std::string::npos ? 0 : 1;
            }),
            0);
}

TEST_F(RecordFiles, FifoDatabaseIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo("vt.db", 0644), 0);
  EXPECT_EQ(in_child([] {
              r::open_target("", "vt");
              r::Entry e = pass_entry();
              const r::Code c = r::append(e);
              std::vector<r::Entry> rows;
              const r::Code listed = r::list(r::Filter{}, &rows);
              return c == r::kSpooled && listed == r::kUnreachable &&
                             r::reason().find("not a regular file") != std::string::npos
                         ? 0
                         : 1;
            }),
            0);
  struct stat st {};
  ASSERT_EQ(lstat("vt.db", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Which links the record follows: its own user's, or one whose owner owns the file too.
struct LinkCase {
  const char* name;
  bool spool;       // the link is the spool; else the database
  uid_t link_uid;   // the link's owner
  uid_t file_uid;   // the owner of the file it points at
  bool followed;
};
const LinkCase kLinks[] = {
    {"spool_of_another_user_to_root_file", true, kNobody, 0, false},
    {"database_of_another_user_to_root_file", false, kNobody, 0, false},
    {"spool_of_another_user_to_their_file", true, kNobody, kNobody, true},
    {"own_database_link", false, 0, 0, true},
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class RecordLinks : public RecordFiles, public ::testing::WithParamInterface<LinkCase> {};
INSTANTIATE_TEST_SUITE_P(Links, RecordLinks, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecordLinks, FollowOnlyTheUsersOwnOrTheFileOwners) {
  const LinkCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  ASSERT_EQ(mkdir("other", 0755), 0);
  // The database case starts from an empty file, which SQLite takes as a new database.
  dir_.write("other/file", c.spool ? "keep\n" : "");
  ASSERT_EQ(chmod("other/file", 0600), 0);
  ASSERT_EQ(chown("other/file", c.file_uid, c.file_uid), 0);
  const char* link = c.spool ? "vt.spool" : "vt.db";
  ASSERT_EQ(symlink((dir_.path() + "/other/file").c_str(), link), 0);
  ASSERT_EQ(lchown(link, c.link_uid, c.link_uid), 0);
  r::open_target(c.spool ? broken(dir_).c_str() : "", "vt");
  r::Entry e = pass_entry();
  const r::Code code = r::append(e);
  struct stat st {};
  if (c.spool) {
    EXPECT_EQ(code, c.followed ? r::kSpooled : r::kLost) << r::reason();
    EXPECT_EQ(dir_.read("other/file").size() > 5, c.followed);
  } else {
    EXPECT_EQ(code, c.followed ? r::kOk : r::kSpooled) << r::reason();
    EXPECT_EQ(dir_.read("other/file").size() > 0, c.followed);
    EXPECT_EQ(lstat("other/file-wal", &st) == 0, c.followed);
  }
  if (!c.followed) {
    EXPECT_NE(r::reason().find("link"), std::string::npos) << r::reason();
  }
  r::close();
  ASSERT_EQ(lstat(link, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Lines the drain cannot read are kept aside, said, and counted.
// A drain killed in its trim leaves its new spool behind under a temporary
// name; the next drain removes it once it is old, and nothing else.
TEST_F(RecordFiles, TheNextDrainSweepsATrimsLeftovers) {
  const std::string target = broken(dir_);
  r::open_target(target.c_str(), "vt");
  r::Entry good = pass_entry();
  ASSERT_EQ(r::append(good), r::kSpooled);
  const std::string big(4096, 'x');
  for (const char* name : {"vt.spool.Ab12Cd", "vt.spool.zzzzzz", "vt.spool.fresh1", "vt.spool.toolong1", "vt.db.Ab12Cd"})
    dir_.write(name, big);
  ASSERT_EQ(symlink("vt.spool.zzzzzz", (dir_.path() + "/vt.spool.link00").c_str()), 0);
  const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const char* name : {"vt.spool.Ab12Cd", "vt.spool.zzzzzz", "vt.spool.toolong1", "vt.db.Ab12Cd"})
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/" + name).c_str(), old, 0), 0);
  r::open_target("", "vt");
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();
  EXPECT_FALSE(dir_.exists("vt.spool.Ab12Cd"));
  EXPECT_FALSE(dir_.exists("vt.spool.zzzzzz"));
  EXPECT_TRUE(dir_.exists("vt.spool.fresh1")) << "one of a trim that may still be under way";
  EXPECT_TRUE(dir_.exists("vt.spool.toolong1")) << "no temporary name";
  EXPECT_TRUE(dir_.exists("vt.db.Ab12Cd")) << "not the spool's";
  struct stat st {};
  EXPECT_EQ(lstat((dir_.path() + "/vt.spool.link00").c_str(), &st), 0) << "a link is left alone";
}

TEST_F(RecordFiles, UnreadableSpoolLinesMoveAsideAndAreCounted) {
  const std::string target = broken(dir_);
  r::open_target(target.c_str(), "vt");
  r::Entry good = pass_entry();
  ASSERT_EQ(r::append(good), r::kSpooled);
  const std::string spooled = dir_.read("vt.spool");
  dir_.write("vt.spool", "not json at all\n" + spooled + "{\"uuid\":\"no other key\"}\n");
  EXPECT_EQ(r::spooled(), 1);
  r::open_target("", "vt");
  ASSERT_EQ(r::drain(), r::kOk) << r::reason();
  EXPECT_FALSE(dir_.exists("vt.spool"));
  EXPECT_EQ(dir_.read("vt.spool.bad"), "not json at all\n{\"uuid\":\"no other key\"}\n");
  EXPECT_EQ(r::notice(), "2 unreadable spool lines kept in vt.spool.bad");
  EXPECT_EQ(r::spooled(), 0);
  r::Summary s;
  ASSERT_EQ(r::summarize(std::nullopt, &s), r::kOk) << r::reason();
  EXPECT_EQ(s.total.pass, 1);
  EXPECT_EQ(s.spool_bad, 2);
  EXPECT_EQ(s.spooled, 0);
  EXPECT_NE(r::summary_text(s).find("Unreadable spool lines: 2 (in vt.spool.bad)"), std::string::npos)
      << r::summary_text(s);
  EXPECT_NE(r::summary_json(s).find("\"spool_bad\":2"), std::string::npos) << r::summary_json(s);
  // The next drain finds nothing new to set aside.
  ASSERT_EQ(r::drain(), r::kOk);
  EXPECT_EQ(r::notice(), "");
}

// No text from the server library shows a password, however the target is malformed.
struct SecretCase {
  const char* name;
  const char* target;
  std::vector<const char*> secrets;  // none may appear in the reason
};
const SecretCase kSecrets[] = {
    {"uri_bad_ipv6", "postgresql://vantiro:s3cretPW@[::1/record", {"s3cretPW"}},
    {"uri_bad_percent_escape", "postgresql://vantiro:s3cretPW%zz@localhost/record", {"s3cretPW"}},
    {"uri_password_query", "postgres://localhost/record?password=s3cretPW&bogus=1", {"s3cretPW"}},
    {"conninfo_stray_word", "host=/nonexistent password=s3cret PW", {"s3cret", "PW"}},
    {"conninfo_quoted_unterminated", "host=/nonexistent password='s3cretPW", {"s3cretPW"}},
    {"conninfo_bad_option", "password=s3cretPW sslmode=s3cretPW", {"s3cretPW"}},
    {"conninfo_unreachable", "host=/nonexistent port=1 user=vantiro password=s3cretPW", {"s3cretPW"}},
    // A word that is no key=value may be the password itself, wherever it stands; so may a misspelt key's value.
    {"conninfo_lone_word", "host=/nonexistent s3cretPW dbname=record", {"s3cretPW"}},
    {"conninfo_misspelt_key", "host=/nonexistent pasword=s3cretPW", {"s3cretPW"}},
    {"conninfo_ssl_password", "host=/nonexistent sslpassword=s3cretPW sslmode=s3cretPW", {"s3cretPW"}},
};
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class RecordSecrets : public RecordFiles, public ::testing::WithParamInterface<SecretCase> {};
INSTANTIATE_TEST_SUITE_P(Targets, RecordSecrets, ::testing::ValuesIn(kSecrets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecordSecrets, NoPasswordInAnyReason) {
  const SecretCase& c = GetParam();
  r::open_target(c.target, "vt");
  ASSERT_EQ(r::active(), r::Kind::postgres);
  r::Entry e = pass_entry();
  EXPECT_EQ(r::append(e), r::kSpooled);
  const std::string after_append = r::reason();
  std::string clash;
  EXPECT_EQ(r::claim("s:1", "00001", "", &clash), r::kUnreachable);
  for (const std::string& why : {after_append, r::reason()}) {
    EXPECT_FALSE(why.empty());
    for (const char* secret : c.secrets) EXPECT_EQ(why.find(secret), std::string::npos) << why;
  }
  EXPECT_EQ(dir_.read("vt.spool").find("s3cret"), std::string::npos);
}

}  // namespace
