// Cursor moves: the group-jump cycles, single transitions under each condition,
// and what no sequence of moves can ever reach.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editor/cursor.h"
#include "editor/form_tables.h"
#include "editor_fixture.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "platform/test_doubles.h"

namespace vantiro::testing {
namespace {

int& menu = editor::cursor.menu;
int& smenu = editor::cursor.smenu;

// The defaults describe an engineer with messages editable, on page 0; a case names just the
// conditions in which it differs.
struct Conditions {
  bool m = true;   // messages editable
  bool c = false;  // customer mode
  bool t = false;  // slot 5 is the temporary slot
  bool r = true;   // slot 0's rule letter is A..H (the default 'A')
  int pg = 0;
};

class CursorTest : public EditorTest {
 protected:
  void given(const Conditions& k) {
    settings::current.msg_edit = k.m ? 1 : 0;
    settings::current.wri_mode = k.c ? 2 : 0;
    image::data_wri[image::kOptTemporary] = k.t ? 0x04 : 0;
    settings::current.rules[0] = k.r ? 'H' : 'I';
    editor::cursor.pg = k.pg;
  }
};

using Move = void (*)();

struct Named {
  const char* name;
  Move move;
};
// The moves that reachable() tries from each state. Switching the option page is not among them
// and has its own tests below.
constexpr Named kMoves[] = {
    {"Right", editor::move_right}, {"Left", editor::move_left}, {"Down", editor::move_down},
    {"Up", editor::move_up},       {"PgDn", editor::move_rdwn}, {"PgUp", editor::move_rup},
    {"Tab", editor::move_tab},
};

// Returns the group after each jump. It also checks that a jump lands on the group's first row,
// whatever row the cursor came from.
std::vector<int> visit(Move move, int times) {
  std::vector<int> seen;
  for (int i = 0; i < times; ++i) {
    move();
    seen.push_back(menu);
    EXPECT_EQ(smenu, 0);
  }
  return seen;
}

// Customer mode takes group 8 out of a cycle, and locked messages take out 6 and 7; with both, the
// jumps just alternate between 9 and 3. Tab has an order of its own, 9, 6, 8, 7, 3, and is not
// simply PgUp under another name.
TEST_F(CursorTest, GroupJumpCycles) {
  struct Case {
    const char* what;
    Conditions k;
    Move move;
    std::vector<int> cycle;  // from the capcode column back to it
  } cases[] = {
      {"engineer PgDn", {}, editor::move_rdwn, {6, 7, 8, 9, 3}},
      {"engineer PgUp", {}, editor::move_rup, {9, 8, 7, 6, 3}},
      {"engineer Tab", {}, editor::move_tab, {9, 6, 8, 7, 3}},
      {"customer PgDn", {.c = true}, editor::move_rdwn, {6, 7, 9, 3}},
      {"customer PgUp", {.c = true}, editor::move_rup, {9, 7, 6, 3}},
      {"customer Tab", {.c = true}, editor::move_tab, {9, 6, 7, 3}},
      {"locked PgDn", {.m = false}, editor::move_rdwn, {8, 9, 3}},
      {"locked PgUp", {.m = false}, editor::move_rup, {9, 8, 3}},
      {"locked Tab", {.m = false}, editor::move_tab, {9, 8, 3}},
      {"customer locked PgDn", {.m = false, .c = true}, editor::move_rdwn, {9, 3}},
      {"customer locked PgUp", {.m = false, .c = true}, editor::move_rup, {9, 3}},
      {"customer locked Tab", {.m = false, .c = true}, editor::move_tab, {9, 3}},
  };
  for (const Case& c : cases) {
    editor::reset();
    given(c.k);
    // Starts off the first row, so that the row check in visit() means something on the very first
    // jump. The column is whatever reset() left.
    smenu = 4;
    EXPECT_EQ(visit(c.move, static_cast<int>(c.cycle.size())), c.cycle) << c.what;
  }
}

// Positions are {menu, smenu}. Menus 0 to 5 are the columns of the capcode table with six rows, 6
// is turn-on with three, 7 user with five, 8 factory with eight and 9 the options, whose last row
// is 4, 15 or 12 on pages 0, 1 and 2. Where the next group is closed, a move wraps or stays: Down
// from {5, 5} goes to {6, 0}, but with messages locked to {5, 0}.
TEST_F(CursorTest, SingleMoves) {
  const Conditions none{.m = false, .r = false};
  struct Case {
    const char* what;
    Conditions k;
    std::pair<int, int> from;
    Move move;
    std::pair<int, int> to;
  } cases[] = {
      // Right and Left keep the row inside the capcode table.
      {"right collapse", {}, {1, 3}, editor::move_right, {2, 3}},
      {"right SET", {}, {5, 3}, editor::move_right, {9, 0}},
      {"right omnibus, R", {}, {9, 4}, editor::move_right, {1, 0}},
      {"right omnibus", none, {9, 4}, editor::move_right, {0, 0}},
      {"right frame", none, {0, 2}, editor::move_right, {1, 2}},
      {"right turn-on", {}, {6, 1}, editor::move_right, {8, 0}},
      {"right user, customer", {.c = true}, {7, 3}, editor::move_right, {7, 3}},
      {"right factory", {}, {8, 2}, editor::move_right, {6, 0}},
      {"right factory, locked", none, {8, 2}, editor::move_right, {8, 2}},
      {"left frame", none, {0, 2}, editor::move_left, {9, 0}},
      {"left collapse, R", {}, {1, 2}, editor::move_left, {9, 0}},
      {"left collapse", none, {1, 2}, editor::move_left, {0, 2}},
      {"left ON", {}, {4, 5}, editor::move_left, {3, 5}},
      {"left omnibus", {}, {9, 3}, editor::move_left, {5, 0}},
      {"left user", {}, {7, 4}, editor::move_left, {8, 0}},
      {"left turn-on, customer", {.c = true}, {6, 0}, editor::move_left, {6, 0}},
      {"left factory, locked", none, {8, 7}, editor::move_left, {8, 7}},
      // Down and Up.
      {"down slot 4, T", {.t = true}, {3, 4}, editor::move_down, {6, 0}},
      {"down slot 4, T, locked", {.m = false, .t = true}, {2, 4}, editor::move_down, {2, 0}},
      {"down slot 4", {}, {3, 4}, editor::move_down, {3, 5}},
      {"down slot 5", {}, {4, 5}, editor::move_down, {6, 0}},
      {"down slot 5, locked", none, {5, 5}, editor::move_down, {5, 0}},
      {"down slot 5 reached before T", {.t = true}, {3, 5}, editor::move_down, {6, 0}},
      {"down last turn-on", {}, {6, 2}, editor::move_down, {7, 0}},
      {"down last user", {}, {7, 4}, editor::move_down, {3, 0}},
      {"down last factory", {}, {8, 7}, editor::move_down, {3, 0}},
      {"down factory", {}, {8, 3}, editor::move_down, {8, 4}},
      {"down last option page 0", {}, {9, 4}, editor::move_down, {9, 0}},
      {"down option page 1", {.pg = 1}, {9, 4}, editor::move_down, {9, 5}},
      {"down last option page 2", {.pg = 2}, {9, 12}, editor::move_down, {9, 0}},
      {"up slot 0", {}, {0, 0}, editor::move_up, {7, 4}},
      {"up slot 0, locked", none, {1, 0}, editor::move_up, {1, 5}},
      {"up slot 0, locked, T", {.m = false, .t = true}, {3, 0}, editor::move_up, {3, 4}},
      {"up slot 5", {.t = true}, {3, 5}, editor::move_up, {3, 4}},
      {"up first turn-on, T", {.t = true}, {6, 0}, editor::move_up, {3, 4}},
      {"up first turn-on", {}, {6, 0}, editor::move_up, {3, 5}},
      {"up first user", {}, {7, 0}, editor::move_up, {6, 2}},
      {"up security code, T", {.t = true}, {8, 0}, editor::move_up, {3, 4}},
      {"up first option page 1", {.pg = 1}, {9, 0}, editor::move_up, {9, 15}},
      {"up first option page 2", {.pg = 2}, {9, 0}, editor::move_up, {9, 12}},
      // Group jumps from the cells the cycles do not start on.
      {"PgDn from frame", none, {0, 3}, editor::move_rdwn, {8, 0}},
      {"PgUp from SET", {}, {5, 2}, editor::move_rup, {9, 0}},
      {"Tab from ON", {}, {4, 2}, editor::move_tab, {9, 0}},
  };
  for (const Case& c : cases) {
    // The cases share global state, so the order matters: reset, then conditions, then cursor,
    // then the move.
    editor::reset();
    given(c.k);
    menu = c.from.first;
    smenu = c.from.second;
    c.move();
    EXPECT_EQ(std::make_pair(menu, smenu), c.to) << c.what;
  }
}

// Every state the cursor can reach from the start, by any sequence of moves.
std::set<std::pair<int, int>> reachable() {
  // A worklist search over {menu, smenu}. The caller sets the conditions first, and the search
  // leaves the cursor wherever its last move ended.
  std::set<std::pair<int, int>> seen{{3, 0}};
  std::vector<std::pair<int, int>> todo{{3, 0}};
  while (!todo.empty()) {
    auto s = todo.back();
    todo.pop_back();
    for (const Named& m : kMoves) {
      // Set again before each move, because the previous one has changed both globals.
      menu = s.first;
      smenu = s.second;
      m.move();
      // insert() reports true just for a new state, so each state is queued once and the search
      // ends when no move finds another.
      if (seen.insert({menu, smenu}).second) todo.push_back({menu, smenu});
    }
  }
  return seen;
}

// Each case names positions that its conditions close, and checks every state the search finds
// against them. The T case also opens the frame column, so that the temporary slot is tested in
// all six columns.
TEST_F(CursorTest, WhatNoMoveReaches) {
  struct Case {
    const char* what;
    Conditions k;
    bool (*forbidden)(int m, int s);
  } cases[] = {
      {"customer: factory group", {.c = true}, [](int m, int) { return m == 8; }},
      {"locked: message groups", {.m = false}, [](int m, int) { return m == 6 || m == 7; }},
      {"R: frame column", {.r = true}, [](int m, int) { return m == 0; }},
      {"T: temporary slot", {.t = true, .r = false}, [](int m, int s) { return m <= 5 && s == 5; }},
      {"rows stay in their group", {.r = false, .pg = 2}, [](int m, int s) {
         // Number of rows in each group, indexed by menu; the option count comes from the editor's
         // own table for page 2.
         const int rows[] = {6, 6, 6, 6, 6, 6, 3, 5, 8, editor::mn_max[2]};
         return s < 0 || s >= rows[m];
       }},
  };
  for (const Case& c : cases) {
    editor::reset();
    given(c.k);
    const auto states = reachable();
    for (auto [m, s] : states) EXPECT_FALSE(c.forbidden(m, s)) << c.what << ": reached (" << m << ", " << s << ")";
  }
  // And without those conditions, all of them are reachable.
  editor::reset();
  given({.r = false, .pg = 1});
  // Guards against an empty success, since moves that did nothing would pass the cases above. Six
  // columns of six rows, then 3, 5, 8 and the 16 options of page 1, make 68 states.
  EXPECT_EQ(reachable().size(), 6u * 6 + 3 + 5 + 8 + 16);
}

// With such a letter no move enters the frame column, so the cursor is placed there by hand. Down
// must still step to the next row and Right must still lead out into column 1.
TEST_F(CursorTest, AFrameCursorLeftBehindStillMoves) {
  given({});  // rule letter A..H in slot 0 after the cursor reached the frame column
  menu = 0;
  smenu = 2;
  editor::move_down();
  EXPECT_EQ(std::make_pair(menu, smenu), std::make_pair(0, 3));
  editor::move_right();
  EXPECT_EQ(std::make_pair(menu, smenu), std::make_pair(1, 3));
}

TEST_F(CursorTest, PageSwitch) {
  struct Case {
    const char* what;
    int omni_page;
    std::pair<int, int> cursor;
    std::vector<int> pages;            // pg after each Home
    std::pair<int, int> cursor_after;  // after the first Home
  } cases[] = {
      {"one page: nothing", 1, {9, 3}, {0, 0}, {9, 3}},
      {"two pages", 2, {9, 3}, {1, 0, 1}, {9, 0}},
      {"three pages", 3, {9, 4}, {1, 2, 0, 1}, {9, 0}},
      {"cursor elsewhere keeps its row", 3, {3, 4}, {1, 2, 0}, {3, 4}},
      {"more pages asked than exist", 7, {3, 0}, {1, 2, 0, 1}, {3, 0}},
  };
  for (const Case& c : cases) {
    editor::reset();
    settings::current.omni_page = c.omni_page;
    menu = c.cursor.first;
    smenu = c.cursor.second;
    std::vector<int> pages;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      editor::page_switch();
      pages.push_back(editor::cursor.pg);
      if (i == 0) {
        EXPECT_EQ(std::make_pair(menu, smenu), c.cursor_after) << c.what;
      }
    }
    EXPECT_EQ(pages, c.pages) << c.what;
  }
}

TEST_F(CursorTest, SwitchOnTheLastRowOfPageTwoLandsOnRowZero) {
  settings::current.omni_page = 3;
  editor::cursor.pg = 1;
  menu = 9;
  smenu = 0;
  editor::move_up();
  EXPECT_EQ(smenu, 15);
  editor::page_switch();
  EXPECT_EQ(editor::cursor.pg, 2);
  EXPECT_EQ(smenu, 0);
}

}  // namespace
}  // namespace vantiro::testing
