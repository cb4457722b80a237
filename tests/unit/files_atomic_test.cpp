// Saves replace a file in one step: a kill in the middle, a full disk or a
// missing folder never leaves a broken settings or image file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace img = vantiro::image;
namespace s = vantiro::settings;
using vantiro::testing::TempDir;

namespace {

// The names come in the order the system gives them, without "." and "..". A folder that cannot be
// opened yields an empty list, so a count of two fails instead of passing unseen.
std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Two clearly different states of settings and image.
void set_state(int which) {
  // Both resets come first, so state 0 is plain defaults and nothing set by an earlier state 1
  // lingers.
  s::reset();
  img::reset();
  if (which == 1) {
    s::current.com_port = 1;
    s::current.delay_second = 12345;
    for (int& r : s::current.rules) r = 'Y';
    s::current.wri_mode = 2;
  }
  // The two images differ at each position: state 0 counts up from 0x00 to 0x7F, state 1 counts
  // down from 0xFF to 0x80.
  for (int k = 0; k < 128; ++k) img::data_wri[k] = which == 1 ? 0xFF - k : k;
}

// Results are dropped on purpose: the kill test judges the saves by what is on disk.
void save_both() {
  img::fileini_save();
  img::filewri_save();
}

class AtomicSave : public ::testing::Test {
 protected:
  TempDir dir;
  // Expected file texts, indexed by the state number given to set_state().
  std::string ini[2], wri[2];

  void SetUp() override {
    vantiro::shell::reset_all();
    vantiro::image::set_file_name("vantiro");
    // Counting down matters: state 0 is saved last, so each test starts with state 0 both on disk
    // and in memory, and ini[0] and wri[0] are the old files.
    for (int w = 1; w >= 0; --w) {
      set_state(w);
      ASSERT_EQ(img::fileini_save(), 0);
      ASSERT_EQ(img::filewri_save(), 0);
      ini[w] = dir.read("vantiro.ini");
      wri[w] = dir.read("vantiro.wri");
    }
    // If both states gave the same text, no test could tell an old file from a new one.
    ASSERT_NE(ini[0], ini[1]);
    ASSERT_NE(wri[0], wri[1]);
    // Eight lines of 52 bytes: ":00" is 3, sixteen " XX" are 48, and the line end is 1.
    ASSERT_EQ(wri[0].size(), 416u);
  }
};

TEST_F(AtomicSave, KillDuringSavesLeavesAWholeOldOrNewFile) {
  // Time one pair of saves, so the kill lands anywhere within a few of them.
  const auto t0 = std::chrono::steady_clock::now();
  // These saves write state 0 over state 0, so the content on disk stays as SetUp left it. The
  // average is rounded up by 1 and so is never zero.
  for (int i = 0; i < 10; ++i) save_both();
  const long long pair_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 10 + 1;

  // A fixed seed repeats the same delays, though where a kill lands still depends on scheduling.
  // With a pair taking 300 us, delays run from 0 to 1200 us, about four pairs.
  std::mt19937 rng(20260);
  std::uniform_int_distribution<long long> delay(0, 4 * pair_us);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int rounds = 0;
  // First index: 0 for settings, 1 for image. Second index: the state found on disk.
  bool seen[2][2] = {};
  for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child never returns into the test framework: it alternates state 0 and state 1 until it
    // is killed, or leaves through _exit.
    if (pid == 0) {
      close(ready[0]);
      for (unsigned n = 0;; ++n) {
        set_state(static_cast<int>(n & 1));
        save_both();
        if (n == 0 && write(ready[1], "r", 1) != 1) _exit(3);
      }
    }
    // The parent must drop its own write end. Otherwise, if the child died before sending its
    // byte, read() would wait forever instead of returning 0 and failing the round.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // at least one pair saved in this round
    close(ready[0]);
    usleep(static_cast<useconds_t>(delay(rng)));
    // SIGKILL cannot be caught, so an interrupted save gets no chance to tidy up.
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first guarantees that no save is still running when the files are read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Each file is checked alone: a kill between the two saves may rightly leave new settings
    // beside an old image.
    const std::string i = dir.read("vantiro.ini"), w = dir.read("vantiro.wri");
    ASSERT_TRUE(i == ini[0] || i == ini[1]) << "round " << rounds << ": settings file is '" << i << "'";
    ASSERT_TRUE(w == wri[0] || w == wri[1]) << "round " << rounds << ": image file has " << w.size() << " bytes";
    seen[0][i == ini[1]] = true;
    seen[1][w == wri[1]] = true;
  }
  EXPECT_GE(rounds, 50);
  // Both versions turned up, so the kills really fell among the saves.
  EXPECT_TRUE(seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1]);
}

// A file-size limit makes the write fail half-way, as a full disk would.
class FileSizeLimit {
 public:
  // By default SIGXFSZ would end the process; ignored, it lets the write fail with EFBIG. Only the
  // soft limit is lowered, so an ordinary user can raise it again.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  // The limit goes before the signal handler, so the default action is never in force while the
  // small limit still applies.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST_F(AtomicSave, FullDiskLeavesOldFilesAndMemory) {
  set_state(1);
  int result_ini, result_wri;
  {
    // Twenty bytes is more than nothing but less than either file. The limit covers the whole
    // process, so the scope ends before any check prints a message.
    FileSizeLimit limit(20);
    result_ini = img::fileini_save();
    result_wri = img::filewri_save();
  }
  EXPECT_EQ(result_ini, -1);
  EXPECT_EQ(result_wri, -1);
  EXPECT_EQ(dir.read("vantiro.ini"), ini[0]);
  EXPECT_EQ(dir.read("vantiro.wri"), wri[0]);
  EXPECT_EQ(entries(dir.path()).size(), 2u) << "a temporary file was left behind";
  // A failed save must not roll memory back: state 1 is still there to be saved again.
  EXPECT_EQ(s::current.delay_second, 12345);
  EXPECT_EQ(img::data_wri[0], 0xFF);
}

// A station may keep its settings in a shared folder behind a link.
TEST_F(AtomicSave, LinkedFileStaysLinkedAndItsTargetIsReplaced) {
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_EQ(rename("vantiro.ini", "shared/station.ini"), 0);
  ASSERT_EQ(symlink("shared/station.ini", "vantiro.ini"), 0);
  set_state(1);
  ASSERT_EQ(img::fileini_save(), 0);
  struct stat st;
  // lstat() looks at the link itself; stat() would follow it and could not show that it had been
  // replaced.
  ASSERT_EQ(lstat("vantiro.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
  EXPECT_EQ(dir.read("shared/station.ini"), ini[1]);
  unlink("vantiro.ini");
  unlink("shared/station.ini");
  rmdir("shared");
}

TEST_F(AtomicSave, TargetThatIsAFolderIsNotReplaced) {
  ASSERT_EQ(unlink("vantiro.wri"), 0);
  ASSERT_EQ(mkdir("vantiro.wri", 0755), 0);
  EXPECT_EQ(img::filewri_save(), -1);
  struct stat st;
  ASSERT_EQ(stat("vantiro.wri", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The two entries are the settings file and the folder named vantiro.wri.
  EXPECT_EQ(entries(dir.path()).size(), 2u) << "a temporary file was left behind";
  rmdir("vantiro.wri");
}

// Works for root too, since nobody can create a file in a deleted directory, whatever the
// permissions.
TEST_F(AtomicSave, FolderThatCannotBeWrittenFails) {
  ASSERT_EQ(mkdir("gone", 0755), 0);
  ASSERT_EQ(chdir("gone"), 0);
  ASSERT_EQ(rmdir("../gone"), 0);  // the current directory no longer exists
  EXPECT_EQ(img::fileini_save(), -1);
  EXPECT_EQ(img::filewri_save(), -1);
  // Relative paths lead nowhere from here, so the way back needs the full path.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(dir.read("vantiro.ini"), ini[0]);
}

TEST_F(AtomicSave, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // Replacing a file by rename needs write permission on its folder, even when the file itself is
  // writable.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  set_state(1);
  EXPECT_EQ(img::fileini_save(), -1);
  EXPECT_EQ(img::filewri_save(), -1);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(dir.read("vantiro.ini"), ini[0]);
  EXPECT_EQ(dir.read("vantiro.wri"), wri[0]);
}

// An operator may write-protect a file to keep it as it is. Run as an
// ordinary user, since root may write any file.
TEST_F(AtomicSave, ReadOnlyFileIsNotReplaced) {
  ASSERT_EQ(chmod("vantiro.ini", 0444), 0);
  ASSERT_EQ(chmod("vantiro.wri", 0444), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the user may write into the folder
  }
  set_state(1);
  // Dropping root cannot be undone, so it happens in a child, which inherits state 1 in memory.
  // The folder is writable, so a rename would succeed; only regard for the file's own mode can
  // make the save refuse.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid() the process may no longer change it. Exit 3
    // means the drop failed, 1 that a save did not return -1.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const int a = img::fileini_save();
    const int b = img::filewri_save();
    _exit(a == -1 && b == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod(dir.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save reported success over a read-only file";
  EXPECT_EQ(dir.read("vantiro.ini"), ini[0]);
  EXPECT_EQ(dir.read("vantiro.wri"), wri[0]);
  EXPECT_EQ(entries(dir.path()).size(), 2u) << "a temporary file was left behind";
}

TEST_F(AtomicSave, ReplacedFileKeepsItsPermissions) {
  // 0640 is unlikely to arise by itself: a newly created file commonly gets 0644 or 0600.
  ASSERT_EQ(chmod("vantiro.ini", 0640), 0);
  ASSERT_EQ(img::fileini_save(), 0);
  struct stat st;
  ASSERT_EQ(stat("vantiro.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
