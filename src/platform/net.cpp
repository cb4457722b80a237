// net.cpp: listen addresses and tokens, for the line view and the station alike.
#include "platform/net.h"

#include "platform/whole_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantiro::platform {

// "[::1]:8080" has its bracket at 4, so host is "::1" and the port text starts after the colon at
// 5. Both outputs are written before the last checks, so they mean nothing after false.
bool parse_listen(const std::string& text, std::string* host, int* port) {
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    *host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // A bare IPv6 address is refused: in "::1:80" nothing tells the port from the last group.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    *host = text.substr(0, colon);
  }
  const std::string p = text.substr(colon + 1);
  // Five digits at most keep atoi within int; 99999 still gets through here and falls to the range
  // check.
  if (host->empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(p.c_str());
  if (*port > 65535) return false;
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, host->c_str(), &a4) == 1 || inet_pton(AF_INET6, host->c_str(), &a6) == 1;
}

bool is_loopback(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool read_token_file(const std::string& path, std::string* token, std::string* why, std::string* warning) {
  warning->clear();
  // Never blocking on a FIFO or a device, and never a token that others may read or change.
  FileRules rules;
  rules.max = 4096;
  rules.others_read = false;
  std::string t;
  WholeFault fault = WholeFault::none;
  if (!read_whole_file(path, rules, &t, &fault, why)) {
    *why = "--token " + (fault == WholeFault::too_large ? path + ": larger than a token" : *why);
    return false;
  }
  // Another owner only warns; a failed stat leaves the warning empty.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    *warning = "--token " + path + " belongs to another user";
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  // Length counts after trimming, so a final newline does not help reach 16.
  if (t.size() < 16 || t.find_first_of(" \t\r\n") != std::string::npos) {
    *why = "--token " + path + ": the token must be one word of at least 16 characters";
    return false;
  }
  *token = t;
  return true;
}

bool same_secret(const std::string& a, const std::string& b) {
  // The length difference must be recorded first: b's index wraps, so "abab" against "ab" matches
  // at every byte and only this bit refuses it.
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i % (b.size() ? b.size() : 1)]);
  // With both texts empty diff stays 0, hence the separate test of b.
  return diff == 0 && !b.empty();
}

}  // namespace vantiro::platform
