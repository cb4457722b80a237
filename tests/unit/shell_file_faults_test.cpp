// A file the station cannot load or save is told on row 25, "file: reason"
// in 0x0C from column 1, with the error tone; a failed auto save keeps the
// station open until the operator quits once more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "image/file_fault.h"
#include "image/program_name.h"
#include "shell/file_report.h"
#include "shell/form_state.h"
#include "shell_fixture.h"

using namespace vantiro;
using namespace vantiro::testing;
using platform::screen_attr;
using platform::screen_text;

namespace {

constexpr int kErrHz = 76;

class FileFaultTest : public StationTest {
 protected:
  // Row 25 as the operator saw it when the last key was taken.
  std::string row25(int n) const { return text_of(keys.shots.back(), 1, 25, n); }
  int error_tones() const {
    int n = 0;
    for (const auto& t : d->speaker.tones) n += t.hz == kErrHz;
    return n;
  }
};

struct SaveCase {
  const char* name;
  const char* program;  // names the files
  void (*make)(const std::string& wri);
  int write_mode;
  std::string shown;
};

void make_folder(const std::string& wri) { ASSERT_EQ(mkdir(wri.c_str(), 0755), 0); }
void make_fifo(const std::string& wri) { ASSERT_EQ(mkfifo(wri.c_str(), 0644), 0); }
void make_dangling(const std::string& wri) { ASSERT_EQ(symlink("gone/elsewhere.wri", wri.c_str()), 0); }

const std::string kLong(60, 'n');

const SaveCase kSaveCases[] = {
    {"folder", "vantiro", make_folder, 0, "vantiro.wri: not a regular file"},
    {"fifo_in_factory_mode", "vantiro", make_fifo, 1, "vantiro.wri: not a regular file"},
    {"dangling_link", "vantiro", make_dangling, 0, "vantiro.wri: No such file or directory"},
    // The name gives way from its left; the reason stays whole.
    {"long_name", kLong.c_str(), make_folder, 0, "..." + kLong.substr(60 - 21) + ".wri: not a regular file"},
};

void PrintTo(const SaveCase& c, std::ostream* o) { *o << c.name; }

class SaveFaultTest : public FileFaultTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFaultTest, F4ShowsWhyWithTheErrorTone) {
  const SaveCase& c = GetParam();
  image::set_file_name(c.program);
  const std::string wri = wri_name();
  c.make(wri);
  settings::current.wri_mode = c.write_mode;
  press_all({ui::kF4, 'y', ui::kEsc});
  shell::main_pass();
  EXPECT_EQ(error_tones(), 0);
  shell::main_pass();
  const std::string& want = c.shown;
  ASSERT_LE(want.size(), 48u);
  EXPECT_EQ(row25(static_cast<int>(want.size())), want);
  for (int x = 1; x <= static_cast<int>(want.size()); ++x) EXPECT_EQ(at(keys.shots.back(), x, 25).attr, 0x0C) << x;
  EXPECT_EQ(error_tones(), 2) << "the error double tone";
  EXPECT_EQ(image::file_fault.code, image::FileCode::ok) << "told once, then cleared";
  unlink(wri.c_str());
  rmdir(wri.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFaultTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO planted as the image file neither blocks start-up nor goes unsaid.
TEST_F(FileFaultTest, FifoAtStartUpIsReportedAtTheFirstPass) {
  ASSERT_EQ(mkfifo(wri_name().c_str(), 0644), 0);
  press(ui::kEsc);  // the version box
  start();
  press(ui::kEsc);
  shell::main_pass();
  EXPECT_EQ(row25(31), "vantiro.wri: not a regular file");
  EXPECT_EQ(error_tones(), 2);
}

class QuitFaultTest : public FileFaultTest {};

TEST_F(QuitFaultTest, FailingAutoSaveKeepsTheStationOpenAndTheSecondQuitLeaves) {
  settings::current.auto_save = 1;
  ASSERT_EQ(mkdir(wri_name().c_str(), 0755), 0);
  press_all({ui::kF8, 'y', ui::kEsc});
  shell::main_pass();  // would end the process if the failure were ignored
  shell::main_pass();
  EXPECT_EQ(row25(31), "vantiro.wri: not a regular file");
  EXPECT_EQ(error_tones(), 2);
  EXPECT_EQ(shell::form.quit_unsaved, 1);
  press_all({ui::kF8, 'y'});
  EXPECT_EXIT(shell::main_pass(), ::testing::ExitedWithCode(1), "");
  keys.keys.clear();  // used up in the child
  struct stat st;
  ASSERT_EQ(stat(wri_name().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(wri_name().c_str());
}

TEST_F(QuitFaultTest, DeclinedSecondQuitStaysOpen) {
  settings::current.auto_save = 1;
  ASSERT_EQ(mkdir(wri_name().c_str(), 0755), 0);
  press_all({ui::kF8, 'y', ui::kF8, 'n'});
  shell::main_pass();
  shell::main_pass();
  EXPECT_EQ(shell::form.quit_unsaved, 1);
  rmdir(wri_name().c_str());
}

}  // namespace
