// secrets.cpp: a target's passwords out of every text the record shows or keeps.
//
// libpq quotes the part of a target it cannot parse, and that part may be the
// password itself: a malformed URI comes back whole, a bad percent escape as
// its token, a stray word after "password=" as that word, any stray word of a
// conninfo as itself. So every password the target could hold is found the
// way a reader would see it, loosely (in a conninfo, every word but a known
// key and its value), and each is blotted out of the text wherever it appears.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "record/session.h"

namespace vantiro::record {

namespace {

constexpr const char* kBlot = "***";

bool uri(const std::string& t) { return t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void add(std::vector<std::string>* out, const std::string& s) {
  if (s.empty()) return;
  out->push_back(s);
  const std::string d = percent_decoded(s);
  if (d != s) out->push_back(d);
  // Each piece too: libpq may quote one word of it, or the part before a bad escape.
  size_t at = 0;
  while (at < s.size()) {
    const size_t end = s.find_first_of(" \t\n'\\%&", at);
    const std::string piece = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!piece.empty() && piece != s) out->push_back(piece);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

// Every value given to a "password" key: to the closing quote, or over the
// following words up to the next key=value (a stray word is the password's).
void keyed(const std::string& t, bool in_uri, std::vector<std::string>* out) {
  std::string lower = t;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (size_t k = lower.find("password"); k != std::string::npos; k = lower.find("password", k + 1)) {
    size_t i = k + 8;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size() || t[i] != '=') continue;
    ++i;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    size_t end = i;
    if (in_uri) {
      end = t.find('&', i);
      if (end == std::string::npos) end = t.size();
    } else if (i < t.size() && t[i] == '\'') {
      for (end = i + 1; end < t.size() && t[end] != '\''; ++end)
        if (t[end] == '\\') ++end;
      end = std::min(end + 1, t.size());
    } else {
      for (end = i; end < t.size();) {
        size_t w = end;
        while (w < t.size() && std::isspace(static_cast<unsigned char>(t[w]))) ++w;
        size_t we = w;
        while (we < t.size() && !std::isspace(static_cast<unsigned char>(t[we]))) ++we;
        if (w == we || (end > i && t.substr(w, we - w).find('=') != std::string::npos)) break;
        end = we;
      }
    }
    std::string value = t.substr(i, end - i);
    add(out, value);
    if (value.size() >= 2 && value.front() == '\'') add(out, value.substr(1, value.size() - (value.back() == '\'' ? 2 : 1)));
  }
}

// The keys libpq takes whose values are no secret. Any other word of a
// conninfo may be one: a stray word (libpq quotes it back, "missing "=" after
// ..."), or the value of a misspelt key.
constexpr const char* kPlainKeys[] = {
    "host", "hostaddr", "port", "dbname", "user", "passfile", "channel_binding", "connect_timeout",
    "client_encoding", "options", "application_name", "fallback_application_name", "keepalives",
    "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", "replication", "gssencmode",
    "sslmode", "requiressl", "sslcompression", "sslcert", "sslkey", "sslcertmode", "sslrootcert", "sslcrl",
    "sslcrldir", "sslsni", "requirepeer", "require_auth", "ssl_min_protocol_version", "ssl_max_protocol_version",
    "krbsrvname", "gsslib", "gssdelegation", "service", "target_session_attrs", "load_balance_hosts"};

// Every word of a key=value text that is not a known key with its value.
void unknown_words(const std::string& t, std::vector<std::string>* out) {
  size_t i = 0;
  auto space = [&](size_t k) { return k < t.size() && std::isspace(static_cast<unsigned char>(t[k])); };
  while (i < t.size()) {
    while (space(i)) ++i;
    if (i >= t.size()) break;
    const size_t start = i;
    while (i < t.size() && !space(i) && t[i] != '=') ++i;
    std::string key = t.substr(start, i - start);
    size_t j = i;
    while (space(j)) ++j;
    if (j >= t.size() || t[j] != '=') {
      add(out, key);  // a stray word
      continue;
    }
    i = j + 1;
    while (space(i)) ++i;
    const size_t value_at = i;
    if (i < t.size() && t[i] == '\'') {
      for (++i; i < t.size() && t[i] != '\''; ++i)
        if (t[i] == '\\') ++i;
      i = std::min(i + 1, t.size());
    } else {
      while (i < t.size() && !space(i)) ++i;
    }
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(std::begin(kPlainKeys), std::end(kPlainKeys), key) != std::end(kPlainKeys)) continue;
    std::string value = t.substr(value_at, i - value_at);
    add(out, value);
    if (value.size() >= 2 && value.front() == '\'') add(out, value.substr(1, value.size() - (value.back() == '\'' ? 2 : 1)));
    add(out, key);
  }
}

std::vector<std::string> passwords(const std::string& t) {
  std::vector<std::string> out;
  if (!uri(t) && is_conninfo(t)) unknown_words(t, &out);  // a SQLite path is no secret
  if (uri(t)) {
    const size_t from = t.find("://") + 3;
    const size_t q = t.find('?', from);
    const size_t at = t.rfind('@', q == std::string::npos ? std::string::npos : q);
    if (at != std::string::npos && at >= from) {
      const size_t colon = t.find(':', from);
      if (colon != std::string::npos && colon < at) add(&out, t.substr(colon + 1, at - colon - 1));
    }
  }
  keyed(t, uri(t), &out);
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string redact(const std::string& text, const std::string& target) {
  std::string s = text;
  for (const std::string& p : passwords(target)) {
    for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at)) {
      // A short one is blotted only as a word of its own, or little of the text would be left.
      const bool whole = (at == 0 || !word_char(s[at - 1])) && (at + p.size() >= s.size() || !word_char(s[at + p.size()]));
      if (p.size() < 4 && !whole) {
        at += p.size();
        continue;
      }
      s.replace(at, p.size(), kBlot);
      at += std::string(kBlot).size();
    }
  }
  // And whatever the text itself gives a password.
  for (const std::string& p : passwords(s))
    if (p != kBlot)
      for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at + 3)) s.replace(at, p.size(), kBlot);
  return s;
}

}  // namespace vantiro::record
