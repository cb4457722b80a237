// outbox.h: vantiro-outbox, the executable `vantiro outbox` execs: it
// delivers the record's outbox (record/outbox.h) to one receiver, a webhook
// or an MQTT broker, in sequence order, until SIGTERM or, with --once, until
// nothing waits.
//
// An entry counts as delivered only once the receiver has acknowledged it (a
// 2xx, or the broker's PUBACK at QoS 1); the cursor moves after that, so a
// process killed in between sends the same entry again, with the same key. A
// receiver that fails is tried again after a back-off that doubles up to a
// cap, each wait drawn at random from its upper half so that stations do not
// come back in step. A receiver that refuses an entry for good (a webhook's
// 4xx other than 408 and 429) makes it dead: the rest go on, and
// --retry-dead sends the dead ones again first.
//
//   OutboxOptions   what the command line gives
//   Delivery        one entry's fate at the receiver
//   Sink            a receiver: ready connects, deliver sends a batch in order, idle keeps it alive
//   webhook_sink / mqtt_sink   the two receivers; nullptr with the reason in *why (a usage error)
//   envelope        the JSON an entry is sent as: format, seq, key and the row
//   read_secret     a secret's file: regular, this user's, not readable by others; false + *why
//   outbox_command  the command; its exit code
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "record/outbox.h"

namespace vantiro::cli {

struct OutboxOptions {
  std::string webhook;            // --webhook URL
  std::string mqtt;               // --mqtt HOST:PORT
  std::string topic = "vantiro";  // --topic PREFIX
  std::string token;              // --token FILE: the webhook's bearer token
  std::string auth;               // --auth FILE: the broker's user and password
  std::string sink;               // --sink NAME; "" = "webhook" or "mqtt"
  std::string record;             // --record TARGET; "" = the context's (VANTIRO_RECORD)
  std::string station;            // the station this process speaks for (its MQTT will); set by outbox_command
  bool once = false;              // --once
  bool retry_dead = false;        // --retry-dead
  int max_backoff_s = 10;         // --max-backoff S
};

enum class Sent { delivered, dead, retry };
struct Delivery {
  Sent sent = Sent::retry;
  std::string answer;             // dead or retry: the receiver's first line, or why it was not reached
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool ready(std::string* why) = 0;
  // One Delivery per entry, in order, up to and including the first retry (then the rest wait).
  virtual std::vector<Delivery> deliver(const std::vector<record::OutboxEntry>& batch) = 0;
  virtual void idle(int ms) = 0;  // waits up to ms, keeping the connection (and what it follows) alive
};

std::unique_ptr<Sink> webhook_sink(const OutboxOptions& o, std::string* why);
std::unique_ptr<Sink> mqtt_sink(const OutboxOptions& o, std::string* why);
std::string envelope(const record::OutboxEntry& e);
bool read_secret(const std::string& option, const std::string& path, std::string* text, std::string* why);
int outbox_command(const OutboxOptions& o, const platform::Context& context);

}  // namespace vantiro::cli
