// serial_trace.cpp: the tracing wrapper of the serial port.
//
// It records only what the port reports, so it sees exactly the bytes and
// flags the link sees; the cost per byte is one clock reading and a few
// characters appended to a string.
#include "platform/serial_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fd_io.h"
#include "platform/serial_ports.h"

namespace vantiro::platform {

namespace {

constexpr int kNothing = 0x8000;  // BIOS receive with no byte

struct Flag {
  int bit;
  const char* text;
};
constexpr Flag kFlags[] = {{kRxOverrun, "overrun"}, {kRxParity, "parity"}, {kRxFraming, "framing"}, {kRxBreak, "break"}};

// The BIOS function 00h parameter byte as "4800 8N2".
std::string line_text(int params) {
  // Bits 5-7 pick the rate, 3-4 the parity, 2 the stop bits and 0-1 the data bits: 0xC7 gives
  // index 6, no parity, 5 + 3 data bits and two stop bits, so "4800 8N2".
  static const int kBauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  const int par = (params >> 3) & 3;
  char s[32];
  std::snprintf(s, sizeof s, "%d %d%c%d", kBauds[(params >> 5) & 7], 5 + (params & 3),
                par == 1 ? 'O' : par == 3 ? 'E' : 'N', (params & 4) ? 2 : 1);
  return s;
}

// The trace's path comes from the command line or the environment and the
// station may run as root: a FIFO there must not hang the open, a device must
// not be written to, and a link planted by another user must not steer the
// appends into a file of someone else's. So the rule of the image files: a
// regular file only, behind a link only the link of this user or of the
// file's owner, and the file opened checked to be the one looked at. -1 with
// the reason in *why.
int open_trace(const char* path, std::string* why) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat lst;
  if (::lstat(path, &lst) != 0) {
    if (errno != ENOENT) {
      *why = std::strerror(errno);
      return -1;
    }
    // A new file, and no link slipped in meanwhile: O_EXCL does not follow one.
    const int fd = ::open(path, kFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) *why = std::strerror(errno);
    return fd;
  }
  struct stat st = lst;
  if (S_ISLNK(lst.st_mode)) {
    // A link to nothing is not followed to create a file wherever it points.
    if (::stat(path, &st) != 0) {
      *why = std::strerror(errno);
      return -1;
    }
    if (S_ISREG(st.st_mode) && lst.st_uid != ::geteuid() && lst.st_uid != st.st_uid) {
      *why = "link owned by another user";
      return -1;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return -1;
  }
  const int fd = ::open(path, kFlags);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat now;
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    *why = "not a regular file";
    return -1;
  }
  return fd;
}

class TracingPort : public SerialPort {
 public:
  SerialPort* inner = nullptr;
  int fd = -1;
  std::string held;
  std::string append_fault;  // why the open or the latest append failed; "" while every one went through

  // The one instance is static, so a normal exit still writes lines added since the last
  // trace_flush.
  ~TracingPort() override { flush(); }

  void event(const char* dir, const std::string& what) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%06ld %s ", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000, dir);
    held += stamp;
    held += what;
    held += '\n';
  }

  // Lines that could not be appended are dropped, not kept growing: the fault says the trace is short.
  void flush() {
    if (held.empty() || fd < 0) return;
    if (!write_all(fd, held.data(), held.size())) append_fault = std::strerror(errno ? errno : EIO);
    held.clear();
  }

  void init(int port, int params) override {
    const int fd_before = inner->poll_fd();
    inner->init(port, params);
    const int fd = inner->poll_fd();
    if (fd >= 0 && fd != fd_before) {
      event("--", "open " + (device_.empty() ? com_device(port) : device_) + " " + line_text(params));
      // Stored here so that the comparison below does not add a "line" event straight after
      // "open".
      params_ = params;
    } else if (fd < 0) {
      const char* why = inner->fault();
      // A repeated init that fails for the same reason adds no second line; a successful one
      // clears fault_, so a later failure is recorded again.
      if (why && fault_ != why) event("--", std::string("cannot open ") + why);
      fault_ = why ? why : "";
      params_ = -1;
      return;
    }
    if (params != params_) event("--", "line " + line_text(params));
    params_ = params;
    fault_.clear();
  }

  int status(int port) override { return inner->status(port); }
  int tx_status(int port) override { return inner->tx_status(port); }
  void polled(bool readable) override { inner->polled(readable); }

  int receive(int port) override {
    const int v = inner->receive(port);
    // Polls that find no byte go back unrecorded, so an idle line does not fill the trace.
    if (v & kNothing) return v;
    char s[16];
    std::snprintf(s, sizeof s, "%02x", v & 0xFF);
    std::string what = s;
    for (const Flag& f : kFlags)
      if (v & f.bit) what += std::string(" ") + f.text;
    event("<<", what);
    return v;
  }

  void send(int port, int byte) override {
    char s[8];
    std::snprintf(s, sizeof s, "%02x", byte & 0xFF);
    // Recorded before the hand-over, so time spent inside inner->send does not delay the stamp.
    event(">>", s);
    inner->send(port, byte);
  }

  void flush_input(int port) override { inner->flush_input(port); }
  void set_device(const char* path) override {
    // Kept for the "open" event in init; when empty, com_device supplies the name instead.
    device_ = path ? path : "";
    inner->set_device(path);
  }
  const char* fault() const override { return inner->fault(); }
  int poll_fd() const override { return inner->poll_fd(); }
  long long next_byte_ms() const override { return inner->next_byte_ms(); }

 private:
  int params_ = -1;
  std::string fault_;
  std::string device_;
};

TracingPort the_trace;
bool tracing = false;

}  // namespace

SerialPort* traced_port(SerialPort* inner, const char* path, bool* ok) {
  if (ok) *ok = true;
  if (!path || !*path) return inner;
  const int fd = open_trace(path, &the_trace.append_fault);
  if (fd < 0) {
    if (ok) *ok = false;
    return inner;
  }
  the_trace.inner = inner;
  the_trace.fd = fd;
  the_trace.append_fault.clear();
  the_trace.held.reserve(1 << 16);
  tracing = true;
  return &the_trace;
}

void trace_note(const char* text) {
  if (tracing) the_trace.event("--", text);
}

void trace_flush() {
  if (tracing) the_trace.flush();
}

const char* trace_fault() { return the_trace.append_fault.c_str(); }

}  // namespace vantiro::platform
