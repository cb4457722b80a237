// The pager port on a POSIX serial device (a PC UART, a USB serial adapter, or
// the pseudo-terminal of the pager simulator), behind the BIOS-style
// SerialPort interface.
//
// Port n is the device named by VANTIRO_COM<n+1>, default /dev/ttyS<n>, unless
// a caller has named the device itself (set_device, a line's context). It is
// opened at the first init and held exclusively (TIOCEXCL and flock), so that
// two stations cannot share one pager. A device that cannot be opened leaves
// the port closed with fault() telling why; every later init tries again, so
// plugging the adapter in or restarting the simulator needs no restart of the
// station. A hang-up (the adapter pulled out, the simulator gone) closes it.
//
// A pseudo-terminal keeps its exclusive mode after the last close, so every
// way out gives it back: the port is closed when the process ends normally
// (exit runs the port's destructor), and a signal whose default would end the
// process unannounced clears the mode first, where no one else handles it.
//
// Input is read raw with PARMRK, so that a framing error, a parity error or a
// break reaches the caller as its flag bits in the received value, as the
// BIOS service gives it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/real_backends.h"
#include "platform/serial_ports.h"
#include "platform/signals.h"

namespace vantiro::platform {

namespace {

constexpr int kNothing = 0x8000;  // BIOS receive with no byte: the time-out bit
constexpr int kQueue = 4096;      // parsed received values not yet taken

struct Line {
  speed_t speed;
  int baud;
  int data_bits;
  int parity;  // 0 none, 1 odd, 2 even
  int stop_bits;
};

// The BIOS function 00h parameter byte, field by field.
Line decode(int params) {
  static const speed_t kSpeeds[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
  static const int kBauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  static const int kWords[4] = {5, 6, 7, 8};
  int b = (params >> 5) & 7;
  int par = (params >> 3) & 3;
  return Line{kSpeeds[b], kBauds[b], kWords[params & 3], par == 1 ? 1 : par == 3 ? 2 : 0, (params & 4) ? 2 : 1};
}

// The open port for the signal path; -1 while none is open.
volatile sig_atomic_t open_fd = -1;

}  // namespace

void release_port_now() {
  const int fd = open_fd;
  if (fd >= 0) ioctl(fd, TIOCNXCL);
}

namespace {

void release_and_die(int sig) {
  release_port_now();
  die_by_signal(sig);
}

// Only where the default would end the process: a front end's own handler
// (the terminal's restore, the interrupt's Esc) is left alone.
void release_on_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  take_signals({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1, SIGUSR2, SIGALRM},
               release_and_die, SA_RESETHAND, Take::if_default);
}

// Microseconds of the monotonic clock, read without a system call: finer than the clock's ms.
long long mono_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double char_ms(const Line& l) {
  int bits = 1 + l.data_bits + (l.parity ? 1 : 0) + l.stop_bits;
  return 1000.0 * bits / l.baud;
}

class TermiosPort : public SerialPort {
 public:
  ~TermiosPort() override { close_port(); }

  void init(int port, int params) override {
    // A port held open from before may lead nowhere now: another device was
    // named, or the far end hung up (the simulator restarted, the adapter was
    // pulled out). Open afresh rather than fail this connection.
    if (fd_ >= 0 && (port != port_ || device_of(port) != path_ || hung_up())) close_port();
    if (fd_ < 0 && !open_port(port)) return;
    set_line(params);
  }

  int status(int port) override {
    if (fd_ < 0) return 0;
    // Bytes already taken from the device answer for data ready without a
    // read per byte, so a line that floods costs one read per block.
    if (count_ == 0) fill();
    return tx_status(port);
  }

  int tx_status(int) override {
    if (fd_ < 0) return 0;
    int s = count_ > 0 ? kStatusDataReady : 0;
    // Nothing written since the output queue was last seen empty: it still is.
    int out = 0;
    if (tx_pending_ && ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    tx_pending_ = out != 0;
    if (out == 0) s |= kStatusTxHoldingEmpty | kStatusTxShiftEmpty;
    else if (out < 64) s |= kStatusTxHoldingEmpty;
    return s;
  }

  int receive(int) override {
    if (count_ == 0 && fd_ >= 0) fill();
    if (count_ == 0) return kNothing;
    int v = queue_[head_];
    head_ = (head_ + 1) % kQueue;
    --count_;
    return v;
  }

  void send(int, int byte) override {
    if (fd_ < 0) return;
    byte &= 0xFF;
    if (refused_ && byte == 0) {
      // The device cannot run at the requested speed: hold the line at space
      // for the start bit and eight data bits of that speed instead.
      hold_space(static_cast<int>(9 * 1000.0 / want_.baud + 0.5));
      return;
    }
    unsigned char b = static_cast<unsigned char>(byte);
    ssize_t n = write(fd_, &b, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      hang_up(errno);
      return;
    }
    tx_pending_ = true;
    written_us_ = mono_us();
    long long now = now_ms();
    double start = tx_busy_until_ > now ? tx_busy_until_ : static_cast<double>(now);
    tx_busy_until_ = start + char_ms(line_);
  }

  void flush_input(int) override {
    count_ = 0;
    head_ = 0;
    mark_ = 0;
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
    empty_ = true;
  }

  void polled(bool readable) override { empty_ = !readable; }

  void set_device(const char* path) override { device_ = path ? path : ""; }

  const char* fault() const override { return fault_.empty() ? nullptr : fault_.c_str(); }
  int poll_fd() const override { return fd_; }

 private:
  int fd_ = -1;
  int port_ = -1;
  std::string path_;
  std::string device_;               // named by the caller, else ""
  std::string fault_;
  int params_ = -1;
  Line line_{B4800, 4800, 8, 0, 2};  // what the device runs at
  Line want_{B4800, 4800, 8, 0, 2};  // what was asked for
  bool refused_ = false;
  double tx_busy_until_ = 0;         // when the last byte written has left the line
  bool tx_pending_ = false;          // written since TIOCOUTQ last said empty, or an echo came
  long long written_us_ = -1;        // when the last byte was written; -1 once its echo is in
  // The device was just flushed or emptied by a short read, or a poll just found it had nothing: the
  // next look skips the read that could only say EAGAIN. One look only, so a caller that pauses instead of polling still sees
  // what came meanwhile at the look after.
  bool empty_ = false;
  int queue_[kQueue] = {};
  int head_ = 0;
  int count_ = 0;
  int mark_ = 0;                     // PARMRK state: 0, after \377, after \377 \0

  void set_fault(int err) { fault_ = path_ + ": " + std::strerror(err); }

  std::string device_of(int port) const { return device_.empty() ? com_device(port) : device_; }

  bool open_port(int port) {
    port_ = port;
    path_ = device_of(port);
    int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      set_fault(errno);
      return false;
    }
    // flock holds against a second station even where TIOCEXCL does not (root).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno == EWOULDBLOCK ? EBUSY : errno;
      close(fd);
      set_fault(err);
      return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
      int err = errno;
      close(fd);
      set_fault(err);
      return false;
    }
    release_on_signals();
    open_fd = fd;
    ioctl(fd, TIOCEXCL);
    fd_ = fd;
    fault_.clear();
    params_ = -1;
    refused_ = false;
    tx_busy_until_ = 0;
    tx_pending_ = true;  // a fresh open knows nothing of what waits to go out
    written_us_ = -1;
    flush_input(port);
    return true;
  }

  void close_port() {
    empty_ = false;
    if (fd_ < 0) return;
    open_fd = -1;
    ioctl(fd_, TIOCNXCL);  // a pty outlives this open; leave it openable
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
    count_ = 0;
    mark_ = 0;
  }

  bool hung_up() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void hang_up(int err) {
    close_port();
    set_fault(err ? err : EIO);
  }

  void set_line(int params) {
    Line want = decode(params);
    if (params == params_) return;
    // A byte written at the old speed must leave the line at that speed: a
    // drain does not wait on a pseudo-terminal, nor always for the FIFO of a
    // USB adapter, so wait out its character time here as well.
    double wait = tx_busy_until_ - static_cast<double>(now_ms());
    if (wait > 0) clock().sleep_ms(static_cast<int>(wait + 0.999));
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return hang_up(errno);
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
    // Input checking on even without a parity bit: the UART drivers report a
    // framing error, and the line discipline marks it, only under INPCK.
    t.c_iflag |= PARMRK | INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL);
    static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[want.data_bits - 5] | CLOCAL | CREAD;
    if (want.stop_bits == 2) t.c_cflag |= CSTOPB;
    if (want.parity) t.c_cflag |= PARENB | (want.parity == 1 ? PARODD : 0);
    // VMIN 1 with O_NONBLOCK: an empty read says EAGAIN, and 0 means the far end hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    termios with_speed = t;
    cfsetispeed(&with_speed, want.speed);
    cfsetospeed(&with_speed, want.speed);
    bool took = tcsetattr(fd_, TCSADRAIN, &with_speed) == 0;
    termios now{};
    if (took && tcgetattr(fd_, &now) == 0) took = cfgetospeed(&now) == want.speed;
    want_ = want;
    if (took) {
      line_ = want;
      refused_ = false;
    } else {
      // Keep the framing at the old speed; a break is then made with TIOCSBRK.
      cfsetispeed(&t, line_.speed);
      cfsetospeed(&t, line_.speed);
      tcsetattr(fd_, TCSADRAIN, &t);
      refused_ = true;
    }
    params_ = params;
  }

  void hold_space(int ms) {
    if (ioctl(fd_, TIOCSBRK) != 0) return;
    clock().sleep_ms(ms);
    ioctl(fd_, TIOCCBRK);
  }

  void push(int v) {
    if (count_ == kQueue) return;  // a caller that does not read loses the newest, as a UART overruns
    queue_[(head_ + count_) % kQueue] = v;
    ++count_;
  }

  int flag_for_marked() const { return line_.parity ? kRxParity : kRxFraming; }

  // Takes what the device holds, undoing PARMRK's marking as it goes. A read
  // that comes back short has emptied the device's buffer: another would only
  // say EAGAIN, one system call per byte on a line that echoes every byte.
  void fill() {
    if (empty_) {
      empty_ = false;
      return;
    }
    unsigned char buf[256];
    while (count_ < kQueue - static_cast<int>(sizeof buf)) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return hang_up(n == 0 ? EIO : errno);
      for (ssize_t i = 0; i < n; ++i) parse(buf[i]);
      // A byte back a whole character time after the write is its echo: the pager has had every
      // bit of it, so the output queue is empty and the next send needs no TIOCOUTQ to know it. One
      // that comes sooner (a stray byte already waiting) proves nothing and leaves the check on.
      if (written_us_ >= 0 && mono_us() - written_us_ >= static_cast<long long>(1000.0 * char_ms(line_))) {
        tx_pending_ = false;
        written_us_ = -1;
      }
      if (n < static_cast<ssize_t>(sizeof buf)) {
        empty_ = true;
        return;
      }
    }
  }

  void parse(unsigned char c) {
    switch (mark_) {
      case 0:
        if (c == 0xFF) mark_ = 1;
        else push(c);
        return;
      case 1:
        if (c == 0xFF) {
          push(0xFF);
          mark_ = 0;
        } else if (c == 0) {
          mark_ = 2;
        } else {
          // Not a mark sequence PARMRK writes; keep both bytes.
          push(0xFF);
          push(c);
          mark_ = 0;
        }
        return;
      default:
        push(c == 0 ? (c | kRxBreak | kRxFraming) : (c | flag_for_marked()));
        mark_ = 0;
        return;
    }
  }
};

TermiosPort the_port;

}  // namespace

SerialPort* termios_port() { return &the_port; }

}  // namespace vantiro::platform
