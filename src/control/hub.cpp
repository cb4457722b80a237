// hub.cpp: accept, read, write and drop, never waiting.
#include "control/hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net.h"

namespace vantiro::control {

namespace {

constexpr int kBacklog = 16;
// Standard output may be a pipe that is not ours to make non-blocking (a terminal shared with
// others): after poll() says it takes data, a write of at most PIPE_BUF bytes does not block.
constexpr size_t kStdoutChunk = PIPE_BUF;
constexpr int kStdoutChunksPerWake = 64;
// What a client may have queued before it is sent at once rather than at hub_flush: one wake-up's
// events go out in one send, and a burst still reaches the socket as it grows.
constexpr size_t kSendAt = 64 * 1024;

Client* find(Hub& h, int id) {
  for (Client& c : h.clients)
    if (c.id == id && !c.gone) return &c;
  return nullptr;
}

bool flush(Client& c);

void drop(Hub& h, Client& c) {
  if (c.gone) return;
  // Its last words (why it is closed) are queued: they go if it takes them now.
  flush(c);
  c.gone = true;
  if (c.stdio) {
    h.stdin_ended = true;  // a controller whose output is gone has gone
  } else if (c.in_fd >= 0) {
    ::close(c.in_fd);
  }
  c.in_fd = c.out_fd = -1;
  if (h.commander == c.id) h.commander = -1;
}

void sweep(Hub& h) {
  h.clients.erase(std::remove_if(h.clients.begin(), h.clients.end(), [](const Client& c) { return c.gone; }),
                  h.clients.end());
}

size_t pending(const Client& c) { return c.out.size() - c.out_at; }

// Sends what the client takes now; false when its connection has failed.
bool flush(Client& c) {
  if (c.stdio) {
    for (int k = 0; k < kStdoutChunksPerWake && pending(c) > 0; ++k) {
      pollfd p{c.out_fd, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      const ssize_t n = ::write(c.out_fd, c.out.data() + c.out_at, std::min(pending(c), kStdoutChunk));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      c.out_at += static_cast<size_t>(n);
    }
  } else {
    while (pending(c) > 0) {
      const ssize_t n = ::send(c.out_fd, c.out.data() + c.out_at, pending(c), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return false;
      c.out_at += static_cast<size_t>(n);
    }
  }
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  } else if (c.out_at > kMaxPending) {
    c.out.erase(0, c.out_at);
    c.out_at = 0;
  }
  return true;
}

// event: the line may be dropped (and is counted); a reply never is, short of dropping the client.
void send_line(Hub& h, Client& c, const std::string& line, bool event) {
  if (c.gone) return;
  if (pending(c) + line.size() > kMaxPending) {
    if (event) ++c.dropped, ++h.events_dropped;
    if (!c.stdio) {
      ++h.clients_dropped;
      drop(h, c);
      return;
    }
    if (event) return;
  }
  c.out += line;
  if (pending(c) >= kSendAt && !flush(c)) drop(h, c);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

void take(Hub& h, Client& c, const Line& line, std::vector<Incoming>* out) {
  if (line.too_long) {
    send_line(h, c, reply_error(nullptr, Fault::kTooLong), false);
    if (!h.token.empty() && !c.stdio && !c.authed) drop(h, c);
    return;
  }
  if (blank(line.text)) return;
  Incoming in;
  in.client = c.id;
  Request& r = in.request;
  std::string why;
  const Fault f = parse_request(line.text, &r, &why);
  if (!h.token.empty() && !c.stdio && !c.authed) {
    // A connection that cannot name the token gets one answer and no second try.
    if (f == Fault::kFine && r.cmd == Cmd::kAuth && platform::same_secret(r.token, h.token)) {
      c.authed = true;
      send_line(h, c, reply_ok(r.id), false);
      return;
    }
    const bool tried = f == Fault::kFine && r.cmd == Cmd::kAuth;
    send_line(h, c, reply_error(r.id, tried ? Fault::kAuthFailed : Fault::kAuthRequired), false);
    drop(h, c);
    return;
  }
  if (f != Fault::kFine) {
    send_line(h, c, reply_error(r.id, f, why), false);
    return;
  }
  switch (r.cmd) {
    case Cmd::kHello: {
      nlohmann::ordered_json fields;
      fields["protocol"] = kProtocolVersion;
      for (const auto& [k, v] : h.hello.items()) fields[k] = v;
      send_line(h, c, reply_ok(r.id, fields), false);
      return;
    }
    case Cmd::kAuth:
      send_line(h, c, reply_ok(r.id), false);
      return;
    case Cmd::kSubscribe:
      c.subscribed = true;
      send_line(h, c, reply_ok(r.id), false);
      return;
    default:
      break;
  }
  if (!commands_anyone(r.cmd)) {
    if (h.commander < 0) h.commander = c.id;
    if (h.commander != c.id) {
      send_line(h, c, reply_error(r.id, Fault::kNotCommander), false);
      return;
    }
  }
  out->push_back(std::move(in));
}

void read_client(Hub& h, Client& c, std::vector<Incoming>* out) {
  char buf[kReadChunk];
  ssize_t n;
  do n = ::read(c.in_fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0 && c.stdio) {
    // The controller has said all it will; its replies still go out.
    h.stdin_ended = true;
    c.in_fd = -1;
    return;
  }
  if (n <= 0) {
    drop(h, c);
    return;
  }
  std::vector<Line> lines;
  take_lines(c.reader, std::string_view(buf, static_cast<size_t>(n)), &lines);
  for (const Line& l : lines) {
    if (c.gone) return;
    take(h, c, l, out);
  }
}

void accept_all(Hub& h, long long now_ms) {
  for (;;) {
    const int fd = ::accept4(h.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or a connection that went before it was taken
    }
    const long long open = std::count_if(h.clients.begin(), h.clients.end(), [](const Client& c) { return !c.gone; });
    if (open >= kMaxClients) {
      const std::string line = reply_error(nullptr, Fault::kTooMany);
      if (::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      }
      ::close(fd);
      continue;
    }
    // Events are small and each matters as it happens.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Client c;
    c.id = h.next_id++;
    c.in_fd = c.out_fd = fd;
    c.opened_ms = now_ms;
    h.clients.push_back(std::move(c));
  }
}

}  // namespace

bool hub_listen(Hub& h, const std::string& host, int port, int* bound, std::string* why) {
  sockaddr_storage addr{};
  socklen_t len;
  int family;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&addr); inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    family = a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr); inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    family = a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else {
    *why = "not a numeric address";
    return false;
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, kBacklog) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  h.listen_fd = fd;
  return true;
}

void hub_add_stdio(Hub& h, long long now_ms) {
  Client c;
  c.id = h.next_id++;
  c.in_fd = STDIN_FILENO;
  c.out_fd = STDOUT_FILENO;
  c.stdio = true;
  c.authed = true;
  c.opened_ms = now_ms;
  h.clients.push_back(std::move(c));
}

void hub_poll_fds(const Hub& h, std::vector<pollfd>* fds) {
  if (h.listen_fd >= 0) fds->push_back({h.listen_fd, POLLIN, 0});
  for (const Client& c : h.clients) {
    if (c.gone) continue;
    if (c.stdio) {
      // A controller that sends but does not read is read no further until it has: its replies are owed.
      if (c.in_fd >= 0 && pending(c) <= kMaxPending) fds->push_back({c.in_fd, POLLIN, 0});
      if (pending(c) > 0) fds->push_back({c.out_fd, POLLOUT, 0});
    } else {
      fds->push_back({c.in_fd, static_cast<short>(POLLIN | (pending(c) > 0 ? POLLOUT : 0)), 0});
    }
  }
}

void hub_service(Hub& h, const pollfd* fds, size_t n, long long now_ms, std::vector<Incoming>* out) {
  bool accept = false;
  for (size_t k = 0; k < n; ++k) {
    const pollfd& p = fds[k];
    if (p.revents == 0) continue;
    if (p.fd == h.listen_fd) {
      accept = true;
      continue;
    }
    for (Client& c : h.clients) {
      if (c.gone) continue;
      if (c.in_fd >= 0 && p.fd == c.in_fd && (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)))
        read_client(h, c, out);
      if (!c.gone && p.fd == c.out_fd && (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR | POLLHUP)))
        if (!flush(c)) drop(h, c);
    }
  }
  for (Client& c : h.clients)
    if (!c.gone && !c.stdio && !h.token.empty() && !c.authed && now_ms - c.opened_ms >= kAuthMs) drop(h, c);
  if (accept) accept_all(h, now_ms);
  sweep(h);
}

void hub_reply(Hub& h, int client, const std::string& line) {
  if (Client* c = find(h, client)) send_line(h, *c, line, false);
}

void hub_event(Hub& h, const std::string& line) {
  for (Client& c : h.clients)
    if (!c.gone && c.subscribed) send_line(h, c, line, true);
}

void hub_flush(Hub& h) {
  for (Client& c : h.clients)
    if (!c.gone && pending(c) > 0 && !flush(c)) drop(h, c);
}

long long hub_deadline(const Hub& h) {
  long long due = -1;
  if (h.token.empty()) return due;
  for (const Client& c : h.clients)
    if (!c.gone && !c.stdio && !c.authed && (due < 0 || c.opened_ms + kAuthMs < due)) due = c.opened_ms + kAuthMs;
  return due;
}

void hub_close(Hub& h) {
  hub_flush(h);
  for (Client& c : h.clients) drop(h, c);
  sweep(h);
  if (h.listen_fd >= 0) ::close(h.listen_fd);
  h.listen_fd = -1;
}

}  // namespace vantiro::control
