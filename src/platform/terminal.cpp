// The terminal as the station's screen and keyboard, on ncursesw.
//
// The screen buffer is sent cell by cell as CP437 glyphs; a shadow of what was
// last sent keeps every update down to the changed cells. The terminal is
// given back on every way out: the console's shutdown, exit(), and the
// termination and crash signals, whose handlers only write a reset string
// prepared at start and put back the saved tty modes.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/colours.h"
#include "platform/cp437.h"
#include "platform/exit_guard.h"
#include "platform/fd_io.h"
#include "platform/key_decoder.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal.h"

#ifndef KIOCSOUND
#define KIOCSOUND 0x4B2F
#endif

namespace vantiro::platform {

namespace {

constexpr int kEscDelayMs = 25;
constexpr int kNoInput = -2;

bool is_open = false;
volatile sig_atomic_t restored = 0;     // the terminal has been given back
volatile sig_atomic_t resized = 0;      // SIGWINCH seen, size not yet looked at
volatile sig_atomic_t tone_fd = -1;     // console speaker to silence on a crash
int in_fd = -1;
int out_fd = -1;
termios saved_tty{};
bool have_saved_tty = false;

// Written by the signal handlers, so prepared in full before they are installed.
char emergency_reset[512];
size_t emergency_len = 0;
char exit_reset[256];
size_t exit_len = 0;

constexpr std::initializer_list<int> kTermSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::initializer_list<int> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char signal_stack[64 * 1024];

attr_t cell_attrs[256];
short cell_pairs[256];

Cell shadow[kRows][kCols];
bool shadow_valid = false;
bool too_small = false;

// One keystroke read ahead, so key_waiting can answer without losing it.
int pending = -1;
// One raw input event put back after a look past a lone Esc.
bool raw_back = false;
int raw_back_ret = ERR;
wint_t raw_back_val = 0;

void append_cap(char* buf, size_t cap, size_t& len, const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  while (*s) {
    if (s[0] == '$' && s[1] == '<') {  // padding is for the delay-based tputs only
      const char* end = std::strchr(s, '>');
      if (!end) break;
      s = const_cast<char*>(end) + 1;
      continue;
    }
    if (len < cap) buf[len++] = *s;
    ++s;
  }
}

void prepare_reset_strings() {
  // After a crash curses' state is unknown: leave every mode it may have set.
  const char* emergency[] = {"sgr0", "op", "rmkx", "rmcup", "clear", "cnorm", "cvvis"};
  for (const char* c : emergency) append_cap(emergency_reset, sizeof emergency_reset, emergency_len, c);
  // After endwin only what it leaves alone: the terminal's own colours, a
  // cleared screen and the full (very visible) cursor.
  const char* normal[] = {"sgr0", "op", "clear", "cnorm", "cvvis"};
  for (const char* c : normal) append_cap(exit_reset, sizeof exit_reset, exit_len, c);
}

void on_fatal_signal(int sig) {
  remove_temp_file();
  release_port_now();
  if (!restored) {
    restored = 1;
    if (tone_fd >= 0) ioctl(tone_fd, KIOCSOUND, 0);
    write_all(out_fd, emergency_reset, emergency_len);
    if (have_saved_tty) tcsetattr(in_fd, TCSANOW, &saved_tty);
  }
  die_by_signal(sig);
}

void on_winch(int) { resized = 1; }

void install_signal_handlers() {
  ignore_write_signals();
  stack_t ss{};
  ss.ss_sp = signal_stack;
  ss.ss_size = sizeof signal_stack;
  sigaltstack(&ss, nullptr);

  // A signal ignored at start (under nohup or the like) stays ignored.
  take_signals(kTermSignals, on_fatal_signal, SA_ONSTACK, Take::unless_ignored);
  take_signals(kCrashSignals, on_fatal_signal, SA_ONSTACK);
  take_signals({SIGWINCH}, on_winch, SA_RESTART);
}

void use_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  // Without a UTF-8 locale the box and block glyphs cannot be sent at all;
  // today's terminals (and tmux) read UTF-8 whatever the environment says.
  if (std::setlocale(LC_CTYPE, "C.UTF-8")) return;
  std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

void set_up_colours() {
  int depth = 0;
  if (has_colors() && start_color() != ERR) depth = colour_depth(COLORS, COLOR_PAIRS);
  if (depth > 0) {
    int fgs = depth == 16 ? 16 : 8;
    bool uses_pair0 = false;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < fgs; ++fg) {
        int p = colour_pair(fg, bg, depth, COLOR_PAIRS);
        if (p == 0)
          uses_pair0 = true;
        else
          init_pair(static_cast<short>(p), static_cast<short>(fg), static_cast<short>(bg));
      }
    if (uses_pair0) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  }
  for (int a = 0; a < 256; ++a) {
    TermStyle s = term_style(static_cast<uint8_t>(a), depth);
    attr_t at = A_NORMAL;
    if (s.bold) at |= A_BOLD;
    if (s.blink) at |= A_BLINK;
    if (s.reverse) at |= A_REVERSE;
    cell_attrs[a] = at;
    cell_pairs[a] = static_cast<short>(depth > 0 ? colour_pair(s.fg, s.bg, depth, COLOR_PAIRS) : 0);
  }
}

void flush_screen() {
  wnoutrefresh(stdscr);
  doupdate();
}

void show_size_notice(int cols, int rows) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "vantiro: terminal is %dx%d, needs at least %dx%d", cols, rows, kCols, kRows);
  werase(stdscr);
  wattr_set(stdscr, cell_attrs[0x07], cell_pairs[0x07], nullptr);
  mvwaddnstr(stdscr, 0, 0, msg, cols);
  wattr_set(stdscr, A_NORMAL, 0, nullptr);
  clearok(curscr, TRUE);
  flush_screen();
}

// Looks at the size after a SIGWINCH (or at start); a screen that fits again
// is redrawn in full at the next present.
void check_size(bool force) {
  if (!force && !resized) return;
  resized = 0;
  winsize ws{};
  if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resize_term(ws.ws_row, ws.ws_col);
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  too_small = rows < kRows || cols < kCols;
  shadow_valid = false;
  if (too_small) {
    pending = -1;
    show_size_notice(cols, rows);
  }
}

bool active() { return is_open && !restored; }

void shutdown_terminal() {
  if (!active()) return;
  if (tone_fd >= 0) ioctl(tone_fd, KIOCSOUND, 0);
  endwin();
  write_all(out_fd, exit_reset, exit_len);
  if (have_saved_tty) tcsetattr(in_fd, TCSANOW, &saved_tty);
  restored = 1;
}

int next_raw(wint_t* v) {
  if (raw_back) {
    raw_back = false;
    *v = raw_back_val;
    return raw_back_ret;
  }
  return wget_wch(stdscr, v);
}

void put_back_raw(int ret, wint_t v) {
  raw_back = true;
  raw_back_ret = ret;
  raw_back_val = v;
}

// Waits up to the escape delay for the next byte of a key sequence.
int next_raw_soon(wint_t* v) {
  if (raw_back) return next_raw(v);
  wtimeout(stdscr, kEscDelayMs);
  int r = wget_wch(stdscr, v);
  nodelay(stdscr, TRUE);
  return r;
}

// curses hands over Esc alone when what follows matches no key it knows:
// Alt+key, or a key sequence missing from terminfo. Only what is already there
// counts; anything else after Esc stays for the next read.
int after_escape() {
  wint_t v = 0;
  int r = next_raw(&v);
  if (r == ERR) return kWordEsc;
  if (r == KEY_CODE_YES) {
    if (v == KEY_RESIZE) {
      put_back_raw(r, v);
      return kWordEsc;
    }
    return kWordNone;  // Alt with a function or cursor key
  }
  if (v == '[' || v == 'O') {
    char seq[16];
    int n = 0;
    seq[n++] = static_cast<char>(v);
    bool linux_fkey = false;
    while (n < static_cast<int>(sizeof seq)) {
      wint_t c = 0;
      int rc = next_raw_soon(&c);
      if (rc == ERR) break;
      if (rc != OK || c < 0x20 || c > 0x7E) {
        put_back_raw(rc, c);
        break;
      }
      seq[n++] = static_cast<char>(c);
      if (seq[0] == 'O') break;
      if (n == 2 && c == '[') {
        linux_fkey = true;
        continue;
      }
      if (linux_fkey || (c >= 0x40 && c <= 0x7E)) break;
    }
    return escape_word(seq, n);
  }
  if (v >= 0x20 && v < 0x7F) return alt_key_word(v);
  if (v >= 0x80) return kWordNone;
  put_back_raw(r, v);  // a control key right after Esc: two keys, not one
  return kWordEsc;
}

int read_word() {
  wint_t v = 0;
  int r = next_raw(&v);
  if (r == ERR) return kNoInput;
  if (r == KEY_CODE_YES && v == KEY_RESIZE) resized = 1;
  if (r == OK && v == 27) return after_escape();
  return key_word(r == KEY_CODE_YES, v);
}

class TerminalConsole : public Console {
 public:
  uint8_t initial_attr() override { return 0x07; }  // a terminal cannot be asked; grey on black

  void present() override {
    if (!active()) return;
    check_size(false);
    if (too_small) return;
    bool changed = false;
    if (!shadow_valid) clearok(curscr, TRUE);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        const Cell c = cells[y][x];
        Cell& s = shadow[y][x];
        if (shadow_valid && s.ch == c.ch && s.attr == c.attr) continue;
        wchar_t glyph[2] = {static_cast<wchar_t>(cp437_glyph(c.ch)), 0};
        cchar_t cc;
        setcchar(&cc, glyph, cell_attrs[c.attr], cell_pairs[c.attr], nullptr);
        mvwadd_wch(stdscr, y, x, &cc);
        s = c;
        changed = true;
      }
    shadow_valid = true;
    if (changed) flush_screen();
  }

  void shutdown() override { shutdown_terminal(); }
};

// A terminal that has hung up while the hang-up signal is ignored (as under
// nohup) will never send another key, and every wait on it would return at
// once: the run would spin for ever on a keyboard that is gone.
bool terminal_gone() {
  pollfd p{in_fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

class TerminalKeyboard : public Keyboard {
 public:
  bool key_waiting() override {
    if (!active()) return false;
    check_size(false);
    if (too_small) {
      // Keys typed at a screen the operator cannot see are not taken.
      wint_t v;
      while (next_raw(&v) != ERR) {
      }
      pending = -1;
      return false;
    }
    if (pending >= 0) return true;
    for (;;) {
      int w = read_word();
      if (w == kNoInput) {
        if (terminal_gone()) exit_process(1);
        return false;
      }
      if (w == kNotAKey) {
        check_size(false);
        if (too_small) return false;
        continue;
      }
      pending = w;
      return true;
    }
  }

  int take_key() override {
    if (pending < 0 && !key_waiting()) return kWordNone;
    int w = pending;
    pending = -1;
    return w;
  }

  int poll_fd() const override { return in_fd; }
};

TerminalConsole the_console;
TerminalKeyboard the_keyboard;

}  // namespace

bool terminal_open() {
  if (is_open) return active();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  in_fd = STDIN_FILENO;
  out_fd = STDOUT_FILENO;
  have_saved_tty = tcgetattr(in_fd, &saved_tty) == 0;
  use_utf8_locale();
  SCREEN* scr = newterm(nullptr, stdout, stdin);
  if (!scr) {
    in_fd = out_fd = -1;
    return false;
  }
  set_term(scr);
  set_escdelay(kEscDelayMs);
  raw();  // Ctrl+C and the other control keys are keys here, not signals
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  curs_set(0);
  set_up_colours();
  prepare_reset_strings();
  is_open = true;
  restored = 0;
  install_signal_handlers();
  std::atexit(shutdown_terminal);
  check_size(true);
  return true;
}

Console* terminal_console() { return &the_console; }
Keyboard* terminal_keyboard() { return &the_keyboard; }

int terminal_out_fd() { return out_fd; }
int terminal_in_fd() { return in_fd; }
void set_emergency_tone_fd(int fd) { tone_fd = fd; }

}  // namespace vantiro::platform
