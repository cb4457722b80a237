// outbox_mqtt.cpp: the MQTT receiver, through libmosquitto, on this thread only.
//
// Rows go to PREFIX/STATION/rows at QoS 1, a batch in flight at once; an
// entry counts as delivered once its PUBACK is in and every entry before it
// is too. Each port's live state goes, retained, to PREFIX/STATION/PORT/state
// whenever it changes, and this process's own PREFIX/STATION/status is
// "online" while connected and, by the broker's will, "offline" once it is
// not. A lost connection is never resumed: a fresh client connects, and what
// had no PUBACK goes again with its key. Off loopback the connection is TLS,
// checked against the system's certificates: the password crosses no network
// in the clear.
#include <mosquitto.h>
#include <time.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cli/outbox.h"
#include "image/program_name.h"
#include "platform/text.h"
#include "record/views.h"

namespace vantiro::cli {

namespace {

constexpr int kKeepaliveS = 30;
constexpr long long kAckWaitMs = 10000;
constexpr long long kLiveEveryMs = 1000;
constexpr const char* kCertFolder = "/etc/ssl/certs";

long long mono_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// A topic level of a name: no separator or wildcard of MQTT's in it; a device's /dev/ left out.
std::string level(std::string s) {
  if (s.rfind("/dev/", 0) == 0) s.erase(0, 5);
  for (char& c : s)
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return s.empty() ? "_" : s;
}

bool loopback(const std::string& host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

class Mqtt : public Sink {
 public:
  Mqtt(const OutboxOptions& o, std::string host, int port, std::string user, std::string password)
      : host_(std::move(host)), port_(port), user_(std::move(user)), password_(std::move(password)),
        prefix_(o.topic), station_(level(o.station)), sink_(level(o.sink)), record_(o.record) {
    mosquitto_lib_init();
    reader_ = record::open_reader(record_.c_str(), image::file_name);
  }
  ~Mqtt() override {
    // A clean end sends no will: the station says itself that it is gone.
    if (m_ && connected_) {
      int mid = 0;
      const std::string status = prefix_ + "/" + station_ + "/status";
      mids_.clear();
      acks_.assign(1, false);
      if (mosquitto_publish(m_, &mid, status.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
        mids_[mid] = 0;
        const long long until = mono_ms() + 2000;
        while (connected_ && !acks_[0] && mono_ms() < until)
          if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
      }
    }
    drop();
    if (reader_) record::close_reader(reader_);
    mosquitto_lib_cleanup();
  }

  bool ready(std::string* why) override {
    if (m_ && connected_) return true;
    drop();
    // One client per station and receiver: the broker would drop the older of two of the same id.
    m_ = mosquitto_new(("vantiro-outbox-" + station_ + "-" + sink_).c_str(), true, this);
    if (!m_) {
      *why = "mqtt: no client";
      return false;
    }
    mosquitto_int_option(m_, MOSQ_OPT_SEND_MAXIMUM, 1000);
    const std::string status = prefix_ + "/" + station_ + "/status";
    mosquitto_will_set(m_, status.c_str(), 7, "offline", 1, true);
    if (!user_.empty()) mosquitto_username_pw_set(m_, user_.c_str(), password_.empty() ? nullptr : password_.c_str());
    if (!loopback(host_) && mosquitto_tls_set(m_, nullptr, kCertFolder, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      *why = "mqtt: TLS cannot be set up";
      return false;
    }
    mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) {
      auto* me = static_cast<Mqtt*>(self);
      me->connack_ = rc;
      me->connected_ = rc == 0;
    });
    mosquitto_disconnect_callback_set(m_, [](mosquitto*, void* self, int) { static_cast<Mqtt*>(self)->connected_ = false; });
    mosquitto_publish_callback_set(m_, [](mosquitto*, void* self, int mid) { static_cast<Mqtt*>(self)->acked(mid); });
    connack_ = -1;
    int rc = mosquitto_connect(m_, host_.c_str(), port_, kKeepaliveS);
    const long long until = mono_ms() + kAckWaitMs;
    while (rc == MOSQ_ERR_SUCCESS && connack_ < 0 && mono_ms() < until) rc = mosquitto_loop(m_, 100, 1);
    if (!connected_) {
      *why = "mqtt " + host_ + ":" + std::to_string(port_) + ": " +
             (connack_ > 0 ? mosquitto_connack_string(connack_)
                           : rc != MOSQ_ERR_SUCCESS ? (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc))
                                                    : "no answer");
      drop();
      return false;
    }
    publish(status, "online", true);
    published_.clear();
    follow_live();
    return true;
  }

  std::vector<Delivery> deliver(const std::vector<record::OutboxEntry>& batch) override {
    mids_.clear();
    acks_.assign(batch.size(), false);
    size_t sent = 0;
    std::string fault;
    for (; sent < batch.size(); ++sent) {
      const std::string body = envelope(batch[sent]);
      const std::string topic = prefix_ + "/" + level(batch[sent].row.station) + "/rows";
      int mid = 0;
      const int rc = mosquitto_publish(m_, &mid, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, false);
      if (rc != MOSQ_ERR_SUCCESS) {
        fault = mosquitto_strerror(rc);
        connected_ = false;
        break;
      }
      mids_[mid] = sent;
    }
    const long long until = mono_ms() + kAckWaitMs;
    while (connected_ && acked_prefix() < sent && mono_ms() < until)
      if (const int rc = mosquitto_loop(m_, 50, 1); rc != MOSQ_ERR_SUCCESS) {
        fault = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        connected_ = false;
      }
    std::vector<Delivery> out;
    const size_t done = acked_prefix();
    for (size_t i = 0; i < done; ++i) out.push_back({Sent::delivered, ""});
    if (done < batch.size()) {
      out.push_back({Sent::retry, "no PUBACK" + (fault.empty() ? std::string(" within 10 s") : ": " + fault)});
      // What is in flight on this connection would only come again out of order: a fresh one starts over.
      connected_ = false;
    }
    follow_live();
    return out;
  }

  void idle(int ms) override {
    const long long until = mono_ms() + ms;
    while (connected_ && mono_ms() < until)
      if (mosquitto_loop(m_, static_cast<int>(std::max(1LL, until - mono_ms())), 1) != MOSQ_ERR_SUCCESS) connected_ = false;
    follow_live();
  }

 private:
  void drop() {
    if (!m_) return;
    if (connected_) mosquitto_disconnect(m_);
    mosquitto_destroy(m_);
    m_ = nullptr;
    connected_ = false;
  }

  void acked(int mid) {
    const auto it = mids_.find(mid);
    if (it != mids_.end() && it->second < acks_.size()) acks_[it->second] = true;
  }

  size_t acked_prefix() const {
    size_t n = 0;
    while (n < acks_.size() && acks_[n]) ++n;
    return n;
  }

  void publish(const std::string& topic, const std::string& body, bool retain) {
    mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, retain);
  }

  // Each port's live row, retained, whenever it is not what the broker last got.
  void follow_live() {
    if (!connected_ || !reader_ || mono_ms() - live_at_ < kLiveEveryMs) return;
    live_at_ = mono_ms();
    std::vector<record::Live> rows;
    if (record::live(reader_, record::now_ms(), &rows) != record::kOk) return;
    for (const record::Live& l : rows) {
      nlohmann::ordered_json j;
      j["station"] = l.station;
      j["port"] = l.port;
      j["state"] = record::live_state_text[static_cast<int>(l.state)];
      j["percent"] = l.percent;
      j["text"] = l.text;
      j["serial_no"] = l.serial_no;
      j["capcode"] = l.capcode;
      j["order"] = l.order_no;
      j["operator"] = l.operator_name;
      j["updated"] = record::iso_utc(l.updated_ms);
      j["stale"] = l.stale;
      const std::string topic = prefix_ + "/" + level(l.station) + "/" + level(l.port) + "/state";
      const std::string body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (published_[topic] == body) continue;
      published_[topic] = body;
      publish(topic, body, true);
    }
  }

  std::string host_;
  int port_;
  std::string user_, password_, prefix_, station_, sink_, record_;
  mosquitto* m_ = nullptr;
  bool connected_ = false;
  int connack_ = -1;
  std::map<int, size_t> mids_;   // message id -> place in the batch
  std::vector<bool> acks_;
  record::Reader* reader_ = nullptr;
  long long live_at_ = -kLiveEveryMs;
  std::map<std::string, std::string> published_;  // retained topic -> what it holds
};

// "user=NAME" and "password=SECRET" lines; blanks at the ends of a value are kept out.
bool parse_auth(const std::string& text, std::string* user, std::string* password, std::string* why) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    if (eq == std::string::npos || (key != "user" && key != "password")) {
      *why = "not user=NAME and password=SECRET lines";
      return false;
    }
    (key == "user" ? *user : *password) = line.substr(eq + 1);
  }
  return true;
}

}  // namespace

std::unique_ptr<Sink> mqtt_sink(const OutboxOptions& o, std::string* why) {
  const size_t colon = o.mqtt.rfind(':');
  const std::string host = colon == std::string::npos ? "" : o.mqtt.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : o.mqtt.substr(colon + 1);
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    *why = "--mqtt " + platform::printable(o.mqtt) + ": not HOST:PORT";
    return nullptr;
  }
  if (o.topic.empty() || o.topic.find_first_of("+#") != std::string::npos) {
    *why = "--topic " + platform::printable(o.topic) + ": a topic prefix without + or #";
    return nullptr;
  }
  std::string user, password;
  if (!o.auth.empty()) {
    std::string text;
    if (!read_secret("--auth", o.auth, &text, why)) return nullptr;
    if (!parse_auth(text, &user, &password, why)) {
      *why = "--auth " + o.auth + ": " + *why;
      return nullptr;
    }
  }
  return std::make_unique<Mqtt>(o, host, std::stoi(port), user, password);
}

}  // namespace vantiro::cli
