// Files planted or broken under the station: whatever stands at the path of
// the image or settings file, a load never blocks or runs away and a save
// never replaces anything but a regular file, and both say why they did not.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "image/atomic_file.h"
#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "image/program_name.h"
#include "shell/reset_all.h"
#include "temp_dir.h"

namespace img = vantiro::image;
namespace s = vantiro::settings;
using img::FileCode;
using vantiro::testing::TempDir;

namespace {

constexpr uid_t kOther = 65534;     // nobody: owns the planted link
constexpr uid_t kVictim = 65533;    // owns the file the link points at

bool root() { return geteuid() == 0; }

// Everything in the folder and below, as kind + owner + content, to show
// that a refused save changed nothing anywhere.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
    if (S_ISREG(st.st_mode)) {
      if (FILE* f = fopen(p.c_str(), "rb")) {
        char buf[1024];
        size_t k;
        while ((k = fread(buf, 1, sizeof buf, f)) > 0) v.append(buf, k);
        fclose(f);
      }
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t k = readlink(p.c_str(), buf, sizeof buf);
      if (k > 0) v.append(buf, static_cast<size_t>(k));
    } else if (S_ISDIR(st.st_mode)) {
      for (auto& [sub, val] : tree(p)) out[n + "/" + sub] = val;
    }
    out[n] = v;
  }
  closedir(d);
  return out;
}

std::string image_text(int first) {
  std::string t;
  char b[8];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(b, sizeof b, ":%02X", 8 * i);
    t += b;
    for (int j = 0; j < 16; ++j) {
      std::snprintf(b, sizeof b, " %02X", (first + 16 * i + j) & 0xFF);
      t += b;
    }
    t += '\n';
  }
  return t;
}

void put(const char* name, const std::string& text) {
  FILE* f = fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// What stands at "vantiro.wri" in each case; "target" is what a link points at.
void make_missing() {}
void make_regular() { put("vantiro.wri", image_text(0x40)); }
void make_directory() { ASSERT_EQ(mkdir("vantiro.wri", 0755), 0); }
void make_fifo() { ASSERT_EQ(mkfifo("vantiro.wri", 0644), 0); }
void make_device() { ASSERT_EQ(mknod("vantiro.wri", S_IFCHR | 0644, makedev(1, 3)), 0); }
void link_to(void (*make)()) {
  make();
  ASSERT_EQ(rename("vantiro.wri", "target"), 0);
  ASSERT_EQ(symlink("target", "vantiro.wri"), 0);
}
void make_link_to_missing() { ASSERT_EQ(symlink("target", "vantiro.wri"), 0); }
void make_link_to_regular() { link_to(make_regular); }
void make_link_to_directory() { link_to(make_directory); }
void make_link_to_fifo() { link_to(make_fifo); }
void make_link_to_device() { link_to(make_device); }
// A link of kOther's to a file of owner's, in a folder of its own.
void plant_link(uid_t owner) {
  ASSERT_EQ(mkdir("other", 0755), 0);
  put("other/victim", image_text(0x40));
  ASSERT_EQ(chown("other/victim", owner, owner), 0);
  ASSERT_EQ(symlink("other/victim", "vantiro.wri"), 0);
  ASSERT_EQ(lchown("vantiro.wri", kOther, kOther), 0);
}
// Planted by one user and pointing at another's file, as in a sticky shared folder.
void make_foreign_link() { plant_link(kVictim); }
// A user's own link to that user's own file: root's save follows it and leaves the file the user's.
void make_owners_link() { plant_link(kOther); }

struct PathCase {
  const char* name;
  void (*make)();
  bool needs_root;
  bool loads;            // the load took the file's bytes (0x40 upward)
  FileCode load;         // file_fault after the load
  FileCode save;         // what the save said
  int save_err;          // its errno, for FileCode::system
  const char* replaced;  // the regular file the save wrote, or null when nothing may change
};

const PathCase kPathCases[] = {
    {"missing", make_missing, false, false, FileCode::ok, FileCode::ok, 0, "vantiro.wri"},
    {"regular", make_regular, false, true, FileCode::ok, FileCode::ok, 0, "vantiro.wri"},
    {"directory", make_directory, false, false, FileCode::not_regular, FileCode::not_regular, 0, nullptr},
    {"fifo", make_fifo, false, false, FileCode::not_regular, FileCode::not_regular, 0, nullptr},
    {"device", make_device, true, false, FileCode::not_regular, FileCode::not_regular, 0, nullptr},
    {"link_to_missing", make_link_to_missing, false, false, FileCode::ok, FileCode::system, ENOENT, nullptr},
    {"link_to_regular", make_link_to_regular, false, true, FileCode::ok, FileCode::ok, 0, "target"},
    {"link_to_directory", make_link_to_directory, false, false, FileCode::not_regular, FileCode::not_regular, 0,
     nullptr},
    {"link_to_fifo", make_link_to_fifo, false, false, FileCode::not_regular, FileCode::not_regular, 0, nullptr},
    {"link_to_device", make_link_to_device, true, false, FileCode::not_regular, FileCode::not_regular, 0, nullptr},
    {"foreign_link", make_foreign_link, true, true, FileCode::ok, FileCode::link_refused, 0, nullptr},
    {"owners_link", make_owners_link, true, true, FileCode::ok, FileCode::ok, 0, "other/victim"},
};

void PrintTo(const PathCase& c, std::ostream* o) { *o << c.name; }

class PathKinds : public ::testing::TestWithParam<PathCase> {
 protected:
  TempDir dir;
  void SetUp() override {
    if (GetParam().needs_root && !root()) GTEST_SKIP() << "needs root to make device nodes and other users' files";
    vantiro::shell::reset_all();
    img::set_file_name("vantiro");
    GetParam().make();
  }
};

TEST_P(PathKinds, LoadAndSaveDoOnlyWhatIsSafe) {
  const PathCase& c = GetParam();
  img::filewri_load();  // returns at once even on a FIFO without a writer
  EXPECT_EQ(img::data_wri[0], c.loads ? 0x40 : 0);
  EXPECT_EQ(img::file_fault.code, c.load);
  if (c.load != FileCode::ok) {
    EXPECT_STREQ(img::file_fault.path, "vantiro.wri");
  }
  img::clear_file_fault();

  struct stat old_st;
  const bool existed = c.replaced && lstat(c.replaced, &old_st) == 0;
  auto before = tree(dir.path());
  for (int k = 0; k < 128; ++k) img::data_wri[k] = (0x80 + k) & 0xFF;
  const int r = img::filewri_save();
  EXPECT_EQ(r, c.save == FileCode::ok ? 0 : -1);
  EXPECT_EQ(img::file_fault.code, c.save);
  if (c.save == FileCode::system) {
    EXPECT_EQ(img::file_fault.err, c.save_err) << img::file_reason(img::file_fault);
  }
  if (c.save != FileCode::ok) {
    EXPECT_STREQ(img::file_fault.path, "vantiro.wri");
    EXPECT_NE(std::string(img::file_reason(img::file_fault)), "");
  }

  auto after = tree(dir.path());
  if (c.replaced) {
    EXPECT_EQ(dir.read(c.replaced), image_text(0x80));
    struct stat st;
    ASSERT_EQ(lstat(c.replaced, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (existed) {
      EXPECT_EQ(st.st_uid, old_st.st_uid) << "the replaced file changed hands";
      EXPECT_EQ(st.st_mode, old_st.st_mode);
    }
    before.erase(c.replaced);
    after.erase(c.replaced);
  }
  // Links stay links to where they pointed, and nothing else was touched.
  EXPECT_EQ(after, before) << "the save changed more than the one file";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PathKinds, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs f in a child, as an ordinary user when asked (root drops to nobody),
// since root may read and write any file; its exit code, or 200 + the signal that killed it.
template <class F>
int in_child(F f, bool ordinary = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ordinary && root() && (setgid(kOther) != 0 || setuid(kOther) != 0)) _exit(100);
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

template <class F>
int as_user(F f) {
  return in_child(f, true);
}

class FileTrouble : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    vantiro::shell::reset_all();
    img::set_file_name("vantiro");
    for (int k = 0; k < 128; ++k) img::data_wri[k] = k;
    ASSERT_EQ(img::filewri_save(), 0);
    ASSERT_EQ(img::fileini_save(), 0);
    old_wri = dir.read("vantiro.wri");
    old_ini = dir.read("vantiro.ini");
    for (int k = 0; k < 128; ++k) img::data_wri[k] = 0xFF - k;
    s::current.delay_second = 7;
  }
  std::string old_wri, old_ini;

  void expect_old_files_only() {
    EXPECT_EQ(dir.read("vantiro.wri"), old_wri);
    EXPECT_EQ(dir.read("vantiro.ini"), old_ini);
    EXPECT_EQ(tree(dir.path()).size(), 2u) << "a temporary file was left behind";
  }
};

TEST_F(FileTrouble, ModeZeroFileIsNeitherReadNorReplaced) {
  ASSERT_EQ(chmod("vantiro.wri", 0), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const int r = as_user([] {
    img::reset();
    img::filewri_load();
    if (img::file_fault.code != FileCode::system || img::file_fault.err != EACCES) return 1;
    if (img::filewri_save() != -1) return 2;
    return img::file_fault.code == FileCode::system && img::file_fault.err == EACCES ? 0 : 3;
  });
  chmod(dir.path().c_str(), 0700);
  chmod("vantiro.wri", 0644);
  EXPECT_EQ(r, 0);
  expect_old_files_only();
}

TEST_F(FileTrouble, ReadOnlyFolderSaysPermissionDenied) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const int r = as_user([] {
    if (img::filewri_save() != -1 || img::file_fault.err != EACCES) return 1;
    return std::string(img::file_reason(img::file_fault)) == "Permission denied" ? 0 : 2;
  });
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r, 0);
  expect_old_files_only();
}

// Under `ulimit -f 0` with SIGXFSZ left at its default the write must fail, not kill.
TEST_F(FileTrouble, FileSizeLimitFailsTheSaveInsteadOfKilling) {
  const int r = in_child([] {
    signal(SIGXFSZ, SIG_DFL);
    rlimit lim{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 9;
    if (img::filewri_save() != -1 || img::file_fault.err != EFBIG) return 1;
    if (img::fileini_save() != -1 || img::file_fault.err != EFBIG) return 2;
    return 0;
  });
  EXPECT_EQ(r, 0) << "exit 2xx: killed by signal 2xx-200";
  expect_old_files_only();
}

// A small file system of its own, filled up: the write or the sync runs out of room.
TEST_F(FileTrouble, FullFileSystemSaysNoSpace) {
  if (!root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  ASSERT_EQ(mkdir("small", 0755), 0);
  if (mount("tmpfs", "small", "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount: " << strerror(errno);
  ASSERT_EQ(chdir("small"), 0);
  for (int k = 0; k < 128; ++k) img::data_wri[k] = k;
  ASSERT_EQ(img::filewri_save(), 0);
  const std::string saved = dir.read("small/vantiro.wri");
  {
    FILE* f = fopen("filler", "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(512, 'x');
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  for (int k = 0; k < 128; ++k) img::data_wri[k] = 0xFF - k;
  const int r = img::filewri_save();
  const auto fault = img::file_fault;
  const std::string now = dir.read("small/vantiro.wri");
  const size_t left = tree(dir.path() + "/small").size();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  umount("small");
  rmdir("small");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(fault.code, FileCode::system);
  EXPECT_EQ(fault.err, ENOSPC);
  EXPECT_EQ(now, saved);
  EXPECT_EQ(left, 2u) << "a temporary file was left behind";
}

TEST_F(FileTrouble, RootSavingKeepsTheOwnersFile) {
  if (!root()) GTEST_SKIP() << "needs root to save another user's file";
  ASSERT_EQ(chown("vantiro.wri", kOther, kOther), 0);
  ASSERT_EQ(chmod("vantiro.wri", 0640), 0);
  ASSERT_EQ(img::filewri_save(), 0);
  struct stat st;
  ASSERT_EQ(stat("vantiro.wri", &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, kOther);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // And the owner's own save still works afterwards.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  EXPECT_EQ(as_user([] { return img::filewri_save() == 0 ? 0 : 1; }), 0);
  chmod(dir.path().c_str(), 0700);
}

// A settings file that never ends: refused as a device, so start-up goes on at once.
TEST_F(FileTrouble, EndlessDevicesAsSettingsAreRefused) {
  for (const char* dev : {"/dev/zero", "/dev/urandom"}) {
    ASSERT_EQ(unlink("vantiro.ini"), 0);
    ASSERT_EQ(symlink(dev, "vantiro.ini"), 0);
    s::reset();
    img::clear_file_fault();
    img::fileini_load();
    EXPECT_EQ(img::file_fault.code, FileCode::not_regular) << dev;
    EXPECT_EQ(s::current.delay_second, 50) << dev;
  }
}

// A regular file can be huge too (sparse, or a runaway log): only its first 64 KiB are read.
TEST_F(FileTrouble, HugeSettingsFileIsReadOnlyAtItsStart) {
  put("vantiro.ini", "$D:7\n");
  {
    int fd = open("vantiro.ini", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\n$D:9\n", 6, 100 * 1024), 6);
    ASSERT_EQ(ftruncate(fd, 1LL << 40), 0);  // a terabyte of NULs, sparse
    close(fd);
  }
  s::reset();
  img::fileini_load();
  EXPECT_EQ(s::current.delay_second, 7);
  EXPECT_EQ(img::file_fault.code, FileCode::ok);
}

}  // namespace
