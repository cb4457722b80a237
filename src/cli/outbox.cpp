// outbox.cpp: the delivery loop of vantiro-outbox, whatever the receiver.
//
// SIGTERM, SIGINT and SIGHUP are blocked from the start and looked for
// between deliveries and inside every wait (sigtimedwait), so a stop never
// cuts a delivery short between the receiver's acknowledgement and the
// cursor's move more than a kill -9 would, and no handler or flag is needed.
#include "cli/outbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/progress.h"
#include "image/program_name.h"
#include "platform/signals.h"
#include "platform/whole_file.h"
#include "platform/text.h"
#include "record/entry_json.h"

namespace vantiro::cli {

namespace {

constexpr int kBatch = 100;         // entries asked of the record at once, and acknowledged in one move
constexpr int kPollMs = 200;        // how often an empty outbox is asked again
constexpr long long kFirstBackoffMs = 250;
constexpr int kOnceTries = 3;       // --once gives up after this many failures in a row
constexpr size_t kSecretMax = 4096;

class Signals {
 public:
  Signals() {
    set_ = platform::block_signals({SIGTERM, SIGINT, SIGHUP});
  }
  bool stop() {
    if (stopped_) return true;
    sigset_t pending;
    sigpending(&pending);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) stopped_ = stopped_ || sigismember(&pending, s);
    return stopped_;
  }
  // Waits ms; true when a stop came meanwhile.
  bool pause(long long ms) {
    const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    if (sigtimedwait(&set_, nullptr, &t) > 0) stopped_ = true;
    return stop();
  }

 private:
  sigset_t set_;
  bool stopped_ = false;
};

// Doubling waits up to the cap, each drawn from the upper half of its span.
class Backoff {
 public:
  explicit Backoff(long long cap_ms) : cap_(std::max(kFirstBackoffMs, cap_ms)) {}
  long long next() {
    const long long span = std::min(cap_, kFirstBackoffMs << std::min(failures_, 20));
    ++failures_;
    unsigned r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) r = static_cast<unsigned>(getpid());
    return span / 2 + static_cast<long long>(r % static_cast<unsigned>(span / 2 + 1));
  }
  void reset() { failures_ = 0; }
  int failures() const { return failures_; }

 private:
  long long cap_;
  int failures_ = 0;
};

std::string seconds_text(long long ms) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f s", static_cast<double>(ms) / 1000.0);
  return s;
}

struct Loop {
  const OutboxOptions& o;
  Sink& sink;
  std::string name;
  Signals sig;
  Backoff back;
  long long delivered = 0, dead = 0;

  // A failure: said, counted, and waited out. False when the run ends here (a stop, or --once giving up).
  bool failed(const std::string& why, int* code) {
    if (o.once && back.failures() + 1 >= kOnceTries) {
      diag("outbox: " + name + ": " + why + "; entries still wait");
      *code = kExitUndelivered;
      return false;
    }
    const long long wait = back.next();
    diag("outbox: " + name + ": " + why + "; again in " + seconds_text(wait));
    return !sig.pause(wait);
  }

  bool record_failed(int* code) {
    if (o.once) {
      diag("outbox: record: " + record::reason());
      *code = kExitRecord;
      return false;
    }
    return failed("record: " + record::reason(), code);
  }

  // The dead entries once more, oldest first; those refused again stay dead with the new answer.
  bool retry_dead(int* code) {
    long long after = 0;
    long long revived = 0;
    for (;;) {
      if (sig.stop()) return false;
      std::string why;
      if (!sink.ready(&why)) {
        if (!failed(why, code)) return false;
        continue;
      }
      std::vector<record::OutboxEntry> batch;
      if (record::dead_entries(name, after, kBatch, &batch) != record::kOk) {
        if (!record_failed(code)) return false;
        continue;
      }
      if (batch.empty()) break;
      const std::vector<Delivery> got = sink.deliver(batch);
      for (size_t i = 0; i < got.size(); ++i) {
        const record::OutboxEntry& e = batch[i];
        if (got[i].sent == Sent::retry) {
          if (!failed(e.key + ": " + got[i].answer, code)) return false;
          break;
        }
        back.reset();
        const record::Code c = got[i].sent == Sent::delivered ? record::revive(name, e.seq)
                                                              : record::advance(name, 0, {{e.seq, got[i].answer}});
        if (c != record::kOk) return record_failed(code) && retry_dead(code);
        if (got[i].sent == Sent::delivered) ++revived;
        after = e.seq;
      }
    }
    if (revived > 0) notice("outbox: " + name + ": " + std::to_string(revived) + " dead entries delivered");
    return true;
  }

  int run() {
    int code = kExitOk;
    if (o.retry_dead && !retry_dead(&code)) return code;
    while (!sig.stop()) {
      std::string why;
      if (!sink.ready(&why)) {
        if (!failed(why, &code)) return code;
        continue;
      }
      std::vector<record::OutboxEntry> batch;
      if (record::waiting(name, kBatch, &batch) != record::kOk) {
        if (!record_failed(&code)) return code;
        continue;
      }
      if (batch.empty()) {
        if (o.once) break;
        sink.idle(kPollMs);
        continue;
      }
      const std::vector<Delivery> got = sink.deliver(batch);
      long long through = 0;
      record::DeadList refused;
      size_t i = 0;
      for (; i < got.size() && got[i].sent != Sent::retry; ++i) {
        through = batch[i].seq;
        if (got[i].sent == Sent::dead) {
          refused.push_back({batch[i].seq, got[i].answer});
          diag("outbox: " + name + ": " + batch[i].key + " dead: " + got[i].answer);
        }
      }
      if (through > 0) {
        if (record::advance(name, through, refused) != record::kOk) {
          // Delivered but not marked: they go again, with their keys, once the record answers.
          if (!record_failed(&code)) return code;
          continue;
        }
        delivered += static_cast<long long>(i - refused.size());
        dead += static_cast<long long>(refused.size());
        back.reset();
      }
      if (i < got.size()) {
        record::note_try(name);
        if (!failed(batch[i].key + ": " + got[i].answer, &code)) return code;
      }
    }
    if (o.once)
      notice("outbox: " + name + ": " + std::to_string(delivered) + " delivered, " + std::to_string(dead) + " dead");
    return code;
  }
};

}  // namespace

std::string envelope(const record::OutboxEntry& e) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["seq"] = e.seq;
  j["key"] = e.key;
  j["row"] = record::entry_json(e.row, false);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool read_secret(const std::string& option, const std::string& path, std::string* text, std::string* why) {
  platform::FileRules rules;
  rules.max = kSecretMax;
  rules.owner = platform::Owner::self;
  rules.others_read = false;
  platform::WholeFault fault = platform::WholeFault::none;
  if (platform::read_whole_file(path, rules, text, &fault, why)) return true;
  if (fault == platform::WholeFault::foreign_owner) *why = path + ": not this user's file";
  if (fault == platform::WholeFault::too_large) *why = path + ": larger than 4 KiB";
  *why = option + " " + *why;
  return false;
}

int outbox_command(const OutboxOptions& given, const platform::Context& context) {
  // Blocked before anything else, so a stop that comes while the record opens waits for the loop's first look.
  const Signals early;
  OutboxOptions o = given;
  if (o.webhook.empty() == o.mqtt.empty()) {
    diag("outbox: give one receiver, --webhook URL or --mqtt HOST:PORT");
    return kExitUsage;
  }
  record::open(context, image::file_name);
  if (!o.record.empty()) record::open_target(o.record.c_str(), image::file_name);
  else o.record = context.record;
  if (record::active() == record::Kind::off) {
    diag("outbox: the record is off: nothing is queued");
    return kExitRecord;
  }
  // The station a row of this process would name.
  o.station = record::start(record::Mode::command, record::Operation::read, "").station;
  if (o.sink.empty()) o.sink = o.webhook.empty() ? "mqtt" : "webhook";
  std::string why;
  const std::unique_ptr<Sink> sink = o.webhook.empty() ? mqtt_sink(o, &why) : webhook_sink(o, &why);
  if (!sink) {
    diag("outbox: " + why);
    return kExitUsage;
  }
  Loop loop{o, *sink, o.sink, {},
            Backoff(static_cast<long long>(o.max_backoff_s) * 1000)};
  const int code = loop.run();
  record::close();
  return code;
}

}  // namespace vantiro::cli
