// pagersim: a pager at the far end of the programming line, for trying and
// testing the station without hardware.
//
// It opens a pseudo-terminal and links a path to its slave side (or takes a
// real serial device for a loop-back cable test), returns every byte it gets,
// as the programming cable does, and answers the message table from a
// 128-byte EEPROM kept in an image file. Bytes leave at the pace of a 4800-baud
// line, one character time (2.292 ms) each, so a pty behaves like the wire.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pager_model.h"

namespace {

// The defaults quoted in this text are written by hand and have to be changed together with those
// in Options.
const char kHelp[] =
    "usage: pagersim (--link PATH | --device PATH) [options]\n"
    "\n"
    "A pager on the far end of the station's programming line.\n"
    "\n"
    "  --link PATH        open a pseudo-terminal and make PATH a symlink to its slave;\n"
    "                     point the station at it: VANTIRO_COM1=PATH vantiro\n"
    "  --device PATH      use a real serial device instead (4800 8N2), for a test over a\n"
    "                     null-modem cable between two ports\n"
    "  --eeprom FILE      the EEPROM as an image file (8 lines \":%02X\" label and 16 \" %02X\");\n"
    "                     read at start (missing: all zero), rewritten atomically after\n"
    "                     every store\n"
    "  --version-text T   the 76-character version text (padded with blanks, cut at 76)\n"
    "  --store-ms N       time from the last write byte to the store's CR (default 200)\n"
    "  --char-us N        one character time on the line in us (default 2292 = 11 bits at\n"
    "                     4800 baud; 0 = no pacing)\n"
    "  --min-gap MS       the pager's processor needs MS ms after each byte it takes; a\n"
    "                     byte that comes sooner is lost (still echoed: the echo is the\n"
    "                     line's); default 0\n"
    "  --min-gap-jitter MS  each gap varies by up to MS either way (default 0)\n"
    "  --fault NAME[=N]   start with a fault (see below)\n"
    "  --control PATH     a FIFO (created if missing) taking one command a line:\n"
    "                       fault NAME[=N]     replace the fault; \"fault none\" clears it\n"
    "                       store-ms N         new store time\n"
    "                       version-text TEXT  new version text\n"
    "                       reload             read the EEPROM file again\n"
    "                     e.g. echo 'fault no-echo' > PATH\n"
    "  --no-break-needed  answer the connect message even before the first break\n"
    "  --log FILE         log every byte and event with a timestamp (s since start)\n"
    "  --help             this text\n"
    "\n"
    "Faults:\n"
    "  no-echo               the line returns nothing (the pager still answers)\n"
    "  echo-no-answer        bytes come back, the pager never answers\n"
    "  no-cr-after-e         no CR after the write preparation 'e'\n"
    "  no-cr-after-w         no CR after the write request 'w' 0x00 0x80\n"
    "  bad-read-checksum     read replies carry a wrong checksum\n"
    "  bad-version-checksum  version replies carry a wrong checksum\n"
    "  no-final-cr           read and version replies lack their closing CR\n"
    "  verify-differs=N      the read-back after a store differs at byte N\n"
    "  no-cr-after-data      the data are stored but never acknowledged\n"
    "  slow-store[=MS]       the store's CR comes after MS ms (default 6000)\n"
    "\n"
    "Signals: SIGTERM or SIGINT end it cleanly (the link is removed); SIGHUP reloads\n"
    "the EEPROM file; SIGUSR1 clears the fault.\n"
    "\n"
    "A break is a 0x00 that arrives while the line runs at 300 baud. Over a pty the\n"
    "slave's speed tells (the station waits out the 0x00's character time before\n"
    "it goes back to 4800 baud); on a real device the UART marks it as a break or\n"
    "framing error. A 0x00 that comes while no message is half received is a\n"
    "break as well, since no message starts with 0x00.\n";

// parse_args fills this once. main copies the store time, fault, gaps and version into the pager,
// and later control commands change the pager's copy; char_us and the EEPROM path go on being read
// from here.
struct Options {
  std::string link, device, eeprom, log, control, version;
  bool have_version = false;
  long long store_ms = 200;
  long long char_us = 2292;
  double min_gap_ms = 0;
  double gap_jitter_ms = 0;
  pagersim::FaultSpec fault;
  bool need_break = true;
};

FILE* log_file = nullptr;

long long mono_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long start_us = 0;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
  if (!log_file) return;
  std::fprintf(log_file, "%11.6f ", (mono_us() - start_us) / 1e6);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(log_file, fmt, ap);
  va_end(ap);
  std::fputc('\n', log_file);
  // Flushed line by line, so the log can be followed during a run and is complete up to a sudden
  // end.
  std::fflush(log_file);
}

std::string show(int b) {
  char s[24];
  if (b >= 0x20 && b < 0x7F)
    std::snprintf(s, sizeof s, "%02X '%c'", b & 0xFF, b);
  else
    std::snprintf(s, sizeof s, "%02X", b & 0xFF);
  return s;
}

[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("pagersim: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::exit(2);
}

// --- the EEPROM file ---------------------------------------------------------

bool load_eeprom(const std::string& path, uint8_t* eeprom) {
  // Overlays the file on the array: bytes that a short file, a short line or unreadable digits
  // leave out keep their value. False means the file could not be opened.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[256];
  for (int i = 0; i < 8 && std::fgets(line, sizeof line, f); ++i) {
    size_t len = std::strlen(line);
    for (int j = 0; j < 16; ++j) {
      // A line begins with a three-character label and a blank, and a byte takes two digits and a
      // blank: byte 0 stands at 4, byte 2 at 10. The label itself is not looked at.
      size_t at = 4 + 3 * j;
      if (at >= len) break;
      unsigned v = 0;
      if (std::sscanf(line + at, "%2x", &v) == 1) eeprom[16 * i + j] = static_cast<uint8_t>(v);
    }
  }
  std::fclose(f);
  return true;
}

bool save_eeprom(const std::string& path, const uint8_t* eeprom) {
  // The temporary file lies in the same directory as the target, since rename replaces a file in
  // one step only within a file system. A reader sees the old image or the new one, not half of
  // one.
  std::string tmp = path + ".tmp-XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char b[8];
    // The label is half the byte offset: the second line, bytes 16 to 31, is :08 and the last is
    // :38.
    std::snprintf(b, sizeof b, ":%02X", 8 * i);
    text += b;
    for (int j = 0; j < 16; ++j) {
      std::snprintf(b, sizeof b, " %02X", eeprom[16 * i + j]);
      text += b;
    }
    text += '\n';
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  // fsync comes before the rename, so that the final name does not point at data that have not
  // reached the disk.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (!ok || std::rename(name.data(), path.c_str()) != 0) {
    unlink(name.data());
    return false;
  }
  return true;
}

// --- the line ------------------------------------------------------------------

struct Out {
  long long due_us;  // when the byte has fully arrived at the station
  int byte;
};

// Joins the line to the pager model. read_line takes bytes in, on_byte hands them to the pager and
// puts echo and replies into out with a due time, and write_due sends what is due. It all runs in
// main's single loop, so no locking is needed.
class Sim {
 public:
  Options opt;
  pagersim::PagerModel pager;
  int line_fd = -1;        // pty master or the device
  int slave_fd = -1;       // held open so the master never sees a hang-up; its speed tells a break
  bool pty = true;
  // Ordered by due time, because queue starts a byte no earlier than the end of the one before;
  // main looks at the front alone to set its timeout.
  std::deque<Out> out;
  long long line_free_us = 0;
  long long rx_free_us = 0;
  // 0 is plain data, 1 means a 0xFF was read, 2 means 0xFF 0x00 was read and the next byte is the
  // marked one.
  int mark = 0;            // PARMRK state on a real device

  void open_line() {
    if (!opt.device.empty()) {
      pty = false;
      // read_line reads until nothing is left, so the descriptor must not block.
      line_fd = open(opt.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (line_fd < 0) die("%s: %s", opt.device.c_str(), std::strerror(errno));
      termios t{};
      if (tcgetattr(line_fd, &t) != 0) die("%s: %s", opt.device.c_str(), std::strerror(errno));
      cfmakeraw(&t);
      // cfmakeraw clears PARMRK, so it has to be set after that call. With IGNBRK and BRKINT off,
      // a break then reads as 0xFF 0x00 0x00, which read_line passes on as a zero with a line
      // error.
      t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP);
      t.c_iflag |= PARMRK | INPCK;  // framing errors are marked only with input checking on
      t.c_cflag &= ~(CRTSCTS | PARENB | CSIZE);
      t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
      t.c_cc[VMIN] = 0;
      t.c_cc[VTIME] = 0;
      cfsetispeed(&t, B4800);
      cfsetospeed(&t, B4800);
      if (tcsetattr(line_fd, TCSANOW, &t) != 0) die("%s: %s", opt.device.c_str(), std::strerror(errno));
      tcflush(line_fd, TCIOFLUSH);
      logf("device %s at 4800 8N2", opt.device.c_str());
      return;
    }
    line_fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line_fd < 0 || grantpt(line_fd) != 0 || unlockpt(line_fd) != 0) die("pty: %s", std::strerror(errno));
    const char* name = ptsname(line_fd);
    if (!name) die("ptsname: %s", std::strerror(errno));
    // ptsname returns a static buffer that a later call may overwrite, hence the copy.
    std::string slave = name;
    slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_fd < 0) die("%s: %s", slave.c_str(), std::strerror(errno));
    termios t{};
    tcgetattr(slave_fd, &t);
    // Raw mode matters even on a pty: by default the terminal would echo the pager's bytes back to
    // the master and turn a CR into a newline for the station.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CSTOPB;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(slave_fd, TCSANOW, &t);
    struct stat st{};
    // lstat looks at the link itself, so a stale link whose terminal is gone is found and
    // replaced, while a real file at that path is left alone.
    if (lstat(opt.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) die("%s exists and is not a symlink", opt.link.c_str());
      unlink(opt.link.c_str());
    }
    if (symlink(slave.c_str(), opt.link.c_str()) != 0) die("%s: %s", opt.link.c_str(), std::strerror(errno));
    logf("pty %s linked at %s", slave.c_str(), opt.link.c_str());
  }

  // Puts a byte on the return line: it starts when the line is free and has
  // arrived one character time later.
  void queue(long long ready_us, int byte) {
    // Two bytes ready at 1000 us on a free line with char_us 2292 are due at 3292 and 5584: the
    // second waits for the first.
    long long start = ready_us > line_free_us ? ready_us : line_free_us;
    line_free_us = start + opt.char_us;
    out.push_back(Out{line_free_us, byte & 0xFF});
  }

  bool at_300_baud() const {
    // The speed belongs to the terminal, so what the station sets on the slave can be read through
    // slave_fd. A real device has no slave_fd; there the line-error flag does this work.
    if (slave_fd < 0) return false;
    termios t{};
    if (tcgetattr(slave_fd, &t) != 0) return false;
    return cfgetospeed(&t) == B300;
  }

  void on_break(long long now) {
    size_t dropped = out.size();
    // Echoes and replies still waiting are dropped, and the line counts as free from now, so the
    // next byte does not wait for them.
    out.clear();
    line_free_us = now;
    logf("break%s", dropped ? (" (" + std::to_string(dropped) + " bytes not sent dropped)").c_str() : "");
    pager.on_break();
    // The 0x00 comes back together with the break, before the station's port returns to 4800.
    if (pager.echoes()) out.push_back(Out{now, 0x00});
  }

  void on_byte(int byte, long long now, bool flagged) {
    // A zero is data only in the middle of a message, at normal speed and without a line error, as
    // in the write request 'w' 0x00 0x80.
    if (byte == 0 && (flagged || at_300_baud() || pager.idle())) return on_break(now);
    if (flagged) {
      logf("rx %s with a line error, ignored", show(byte).c_str());
      return;
    }
    // Bytes cannot come faster than the wire carries them.
    long long arrived = now > rx_free_us ? now : rx_free_us;
    // A pty delivers a burst at once. With char_us 2292, three bytes read at 10000 us are taken to
    // start at 10000, 12292 and 14584.
    rx_free_us = arrived + opt.char_us;
    logf("rx %s", show(byte).c_str());
    // The echo is queued before the pager sees the byte, so it goes out ahead of a reply to it.
    if (pager.echoes()) queue(arrived, byte);
    std::vector<pagersim::Reply> replies;
    pager.on_byte(byte, arrived + opt.char_us, replies);
    for (const auto& r : replies) queue(r.ready_us, r.value);
  }

  void read_line() {
    unsigned char buf[512];
    for (;;) {
      ssize_t n = read(line_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      long long now = mono_us();
      for (ssize_t i = 0; i < n; ++i) {
        int c = buf[i];
        if (pty) {
          on_byte(c, now, false);
          continue;
        }
        // PARMRK on the device: \377 \377 is 0xFF, \377 \0 x a byte with a line error.
        if (mark == 0 && c == 0xFF) { mark = 1; continue; }
        // 0xFF 0xFF gives one 0xFF, and 0xFF 0x00 0x41 gives 0x41 with a line error. mark is a
        // field because such a sequence may be split between two reads.
        if (mark == 1) {
          if (c == 0) { mark = 2; continue; }
          mark = 0;
          on_byte(0xFF, now, false);
          if (c != 0xFF) on_byte(c, now, false);
          continue;
        }
        if (mark == 2) { mark = 0; on_byte(c, now, true); continue; }
        on_byte(c, now, false);
      }
    }
  }

  void write_due() {
    long long now = mono_us();
    while (!out.empty() && out.front().due_us <= now) {
      unsigned char b = static_cast<unsigned char>(out.front().byte);
      ssize_t n = write(line_fd, &b, 1);
      // A full buffer loses the byte, which is removed below all the same; keeping it would hold
      // up the bytes behind it.
      if (n < 0 && errno == EAGAIN) {
        logf("tx %s lost: the station is not reading", show(b).c_str());
      } else if (n == 1) {
        logf("tx %s", show(b).c_str());
      }
      out.pop_front();
    }
  }
};

// Global because apply_command and the two callbacks set in main, which capture nothing, work on
// it.
Sim sim;

void apply_command(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  // rfind with position 0 can match at the start alone, which makes it a prefix test; the numbers
  // 6, 9 and 13 used below are the lengths of the prefixes.
  if (line.rfind("fault ", 0) == 0) {
    // Parsed into a local first, so an unknown name leaves the current fault in force.
    pagersim::FaultSpec f;
    if (!pagersim::parse_fault(line.substr(6), f)) {
      logf("control: unknown fault in \"%s\"", line.c_str());
      return;
    }
    sim.pager.fault = f;
    logf("control: fault %s", pagersim::fault_text(f).c_str());
  } else if (line.rfind("store-ms ", 0) == 0) {
    sim.pager.store_us = 1000LL * std::atoll(line.c_str() + 9);
    logf("control: store %lld ms", sim.pager.store_us / 1000);
  } else if (line.rfind("version-text ", 0) == 0) {
    sim.pager.set_version(line.substr(13));
    logf("control: version text \"%s\"", sim.pager.version);
  } else if (line == "reload") {
    if (!sim.opt.eeprom.empty()) load_eeprom(sim.opt.eeprom, sim.pager.eeprom);
    logf("control: EEPROM reloaded");
  } else {
    logf("control: unknown command \"%s\"", line.c_str());
  }
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value by reference, so the loop does not take the value for an option.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) die("%s needs a value", name);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "--link") {
      o.link = value("--link");
    } else if (a == "--device") {
      o.device = value("--device");
    } else if (a == "--eeprom") {
      o.eeprom = value("--eeprom");
    } else if (a == "--version-text") {
      o.version = value("--version-text");
      o.have_version = true;
    } else if (a == "--store-ms") {
      o.store_ms = std::atoll(value("--store-ms").c_str());
    } else if (a == "--char-us") {
      o.char_us = std::atoll(value("--char-us").c_str());
    } else if (a == "--min-gap" || a == "--min-gap-jitter") {
      std::string v = value(a.c_str());
      char* end = nullptr;
      double ms = std::strtod(v.c_str(), &end);
      // *end catches trailing text as in 5x. The range test is written as a negation so that nan,
      // which strtod accepts, is refused too.
      if (v.empty() || *end != '\0' || !(ms >= 0 && ms <= 60000)) die("%s takes milliseconds, 0 to 60000", a.c_str());
      (a == "--min-gap" ? o.min_gap_ms : o.gap_jitter_ms) = ms;
    } else if (a == "--fault") {
      std::string f = value("--fault");
      if (!pagersim::parse_fault(f, o.fault)) die("unknown fault %s (see --help)", f.c_str());
    } else if (a == "--control") {
      o.control = value("--control");
    } else if (a == "--log") {
      o.log = value("--log");
    } else if (a == "--no-break-needed") {
      o.need_break = false;
    } else {
      die("unknown argument %s (see --help)", a.c_str());
    }
  }
  // Equal means both were given or neither was.
  if (o.link.empty() == o.device.empty()) die("give one of --link PATH or --device PATH (see --help)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options& o = sim.opt;
  parse_args(argc, argv, o);
  start_us = mono_us();
  // Character times are a couple of ms: the default 50 us timer slack would show in them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (!o.log.empty()) {
    log_file = std::fopen(o.log.c_str(), "a");
    if (!log_file) die("%s: %s", o.log.c_str(), std::strerror(errno));
  }

  pagersim::PagerModel& pager = sim.pager;
  pager.store_us = o.store_ms * 1000;
  pager.fault = o.fault;
  pager.need_break = o.need_break;
  pager.min_gap_us = static_cast<long long>(o.min_gap_ms * 1000);
  pager.gap_jitter_us = static_cast<long long>(o.gap_jitter_ms * 1000);
  pager.wake();
  if (o.have_version) pager.set_version(o.version);
  if (!o.eeprom.empty() && !load_eeprom(o.eeprom, pager.eeprom)) logf("%s not found: EEPROM all zero", o.eeprom.c_str());
  pager.log = [](const std::string& s) { logf("pager: %s", s.c_str()); };
  // Writes the whole image again after a store; without --eeprom the contents live in memory for
  // the run.
  pager.stored = [] {
    if (sim.opt.eeprom.empty()) return;
    if (!save_eeprom(sim.opt.eeprom, sim.pager.eeprom))
      logf("%s: could not be written: %s", sim.opt.eeprom.c_str(), std::strerror(errno));
  };

  sigset_t sigs;
  sigemptyset(&sigs);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&sigs, s);
  // The signals must be blocked, or their default action would still end the process. The loop
  // then handles them in ordinary code, where logging and file access are allowed.
  sigprocmask(SIG_BLOCK, &sigs, nullptr);
  int sig_fd = signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);

  int control_fd = -1;
  bool made_fifo = false;
  if (!o.control.empty()) {
    struct stat st{};
    if (stat(o.control.c_str(), &st) != 0) {
      if (mkfifo(o.control.c_str(), 0600) != 0) die("%s: %s", o.control.c_str(), std::strerror(errno));
      // Remembered so that the exit removes a FIFO made here and leaves one that was there before.
      made_fifo = true;
    } else if (!S_ISFIFO(st.st_mode)) {
      die("%s is not a FIFO", o.control.c_str());
    }
    // Read-write, so the FIFO never reports end of file between writers.
    control_fd = open(o.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control_fd < 0) die("%s: %s", o.control.c_str(), std::strerror(errno));
  }

  // Comes after the signal and FIFO setup, so the link does not appear until those are in place,
  // and a bad --control ends the program with no link left behind.
  sim.open_line();
  logf("ready: fault %s, store %lld ms, character %lld us, gap %lld+-%lld us", pagersim::fault_text(pager.fault).c_str(),
       o.store_ms, o.char_us, pager.min_gap_us, pager.gap_jitter_us);

  std::string control_buf;
  int exit_code = 0;
  for (bool running = true; running;) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = pollfd{sim.line_fd, POLLIN, 0};
    fds[n++] = pollfd{sig_fd, POLLIN, 0};
    if (control_fd >= 0) fds[n++] = pollfd{control_fd, POLLIN, 0};
    timespec wait{};
    timespec* timeout = nullptr;
    if (!sim.out.empty()) {
      long long us = sim.out.front().due_us - mono_us();
      // ppoll rejects a negative time; a byte already overdue gives a wait of 0.
      if (us < 0) us = 0;
      wait.tv_sec = us / 1000000;
      wait.tv_nsec = (us % 1000000) * 1000;
      timeout = &wait;
    }
    int r = ppoll(fds, n, timeout, nullptr);
    // revents were set to 0 above, so after EINTR the checks below find nothing and the pass goes
    // on to write_due.
    if (r < 0 && errno != EINTR) die("poll: %s", std::strerror(errno));
    if (fds[0].revents & POLLIN) sim.read_line();
    // Pending input is read first; the hang-up counts once no more data are reported. On a pty the
    // open slave_fd prevents it.
    if (fds[0].revents & (POLLHUP | POLLERR) && !(fds[0].revents & POLLIN) && !sim.pty) {
      logf("device hung up");
      exit_code = 1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      while (read(sig_fd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) {
          logf("signal %u: stopping", si.ssi_signo);
          // The rest of this pass still runs, but bytes due later are not sent.
          running = false;
        } else if (si.ssi_signo == SIGHUP) {
          apply_command("reload");
        } else if (si.ssi_signo == SIGUSR1) {
          apply_command("fault none");
        }
      }
    }
    // The FIFO is entry 2 only when it was opened; otherwise that entry was not filled in.
    if (control_fd >= 0 && (fds[2].revents & POLLIN)) {
      char buf[512];
      ssize_t k;
      while ((k = read(control_fd, buf, sizeof buf)) > 0) control_buf.append(buf, static_cast<size_t>(k));
      size_t nl;
      while ((nl = control_buf.find('\n')) != std::string::npos) {
        apply_command(control_buf.substr(0, nl));
        control_buf.erase(0, nl + 1);
      }
    }
    sim.write_due();
  }

  if (sim.pty) unlink(o.link.c_str());
  if (made_fifo) unlink(o.control.c_str());
  if (log_file) std::fclose(log_file);
  return exit_code;
}
