// outbox_webhook.cpp: the webhook receiver: one POST per entry over a kept-alive connection.
//
// Plain http is taken only for a loopback host: anything else needs https,
// checked against the system's certificates, so neither the rows nor the
// bearer token cross a network in the clear. Redirects are not followed.
#include <httplib.h>

#include <cctype>

#include "cli/outbox.h"
#include "platform/text.h"

namespace vantiro::cli {

namespace {

constexpr int kTimeoutS = 10;
constexpr size_t kAnswerMax = 200;

struct Url {
  bool https = false;
  std::string host;     // as given, brackets of an IPv6 literal included
  int port = 0;
  std::string path;     // "/..." with its query
};

bool parse_url(const std::string& text, Url* u, std::string* why) {
  const size_t scheme = text.find("://");
  const std::string s = scheme == std::string::npos ? "" : text.substr(0, scheme);
  if (s != "http" && s != "https") {
    *why = "--webhook " + platform::printable(text) + ": not an http:// or https:// URL";
    return false;
  }
  u->https = s == "https";
  const size_t from = scheme + 3;
  const size_t slash = text.find('/', from);
  const std::string authority = text.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
  u->path = slash == std::string::npos ? "/" : text.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    *why = "--webhook " + platform::printable(text) + ": needs a host, and no user in it";
    return false;
  }
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  u->port = u->https ? 443 : 80;
  u->host = authority;
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(port) < 1 || std::stoi(port) > 65535) {
      *why = "--webhook " + platform::printable(text) + ": a port is 1..65535";
      return false;
    }
    u->port = std::stoi(port);
    u->host = authority.substr(0, colon);
  }
  return !u->host.empty();
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// The answer's first line, for the dead entry and the log.
std::string answer_of(const httplib::Response& r) {
  std::string line = r.body.substr(0, r.body.find('\n'));
  if (line.size() > kAnswerMax) line.resize(kAnswerMax);
  std::string text = "HTTP " + std::to_string(r.status);
  if (!line.empty()) text += ": " + platform::printable(line);
  return text;
}

class Webhook : public Sink {
 public:
  Webhook(const Url& u, std::string token)
      : url_(u), token_(std::move(token)),
        client_((u.https ? "https://" : "http://") + u.host + ":" + std::to_string(u.port)) {
    client_.set_connection_timeout(kTimeoutS, 0);
    client_.set_read_timeout(kTimeoutS, 0);
    client_.set_write_timeout(kTimeoutS, 0);
    client_.set_keep_alive(true);
    // A request goes out as its head and its body: without this each one would wait out a delayed ACK.
    client_.set_tcp_nodelay(true);
    client_.set_follow_location(false);
    if (u.https) client_.enable_server_certificate_verification(true);
  }

  bool ready(std::string*) override { return true; }

  std::vector<Delivery> deliver(const std::vector<record::OutboxEntry>& batch) override {
    std::vector<Delivery> out;
    for (const record::OutboxEntry& e : batch) {
      // A station's name is the context's: nothing in it may end the header line.
      httplib::Headers h = {{"Idempotency-Key", platform::printable(e.key)}};
      if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
      const httplib::Result r = client_.Post(url_.path, h, envelope(e), "application/json");
      Delivery d;
      if (!r) {
        d.answer = "no answer: " + httplib::to_string(r.error());
      } else if (r->status >= 200 && r->status < 300) {
        d.sent = Sent::delivered;
      } else {
        d.answer = answer_of(*r);
        // A refusal for good; a time-out or a rate limit asks for another try, as every other answer does.
        if (r->status >= 400 && r->status < 500 && r->status != 408 && r->status != 429) d.sent = Sent::dead;
      }
      out.push_back(d);
      if (d.sent == Sent::retry) break;
    }
    return out;
  }

  void idle(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }

 private:
  Url url_;
  std::string token_;
  httplib::Client client_;
};

}  // namespace

std::unique_ptr<Sink> webhook_sink(const OutboxOptions& o, std::string* why) {
  Url u;
  if (!parse_url(o.webhook, &u, why)) return nullptr;
  if (!u.https && !loopback(u.host)) {
    *why = "--webhook " + platform::printable(o.webhook) + ": off this machine only https:// is taken";
    return nullptr;
  }
  std::string token;
  if (!o.token.empty()) {
    if (!read_secret("--token", o.token, &token, why)) return nullptr;
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(token.begin());
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) {
      *why = "--token " + o.token + ": the token must be one word";
      return nullptr;
    }
  }
  return std::make_unique<Webhook>(u, token);
}

}  // namespace vantiro::cli
