// outbox_main.cpp: vantiro-outbox, the outbox's deliverer, which `vantiro outbox` execs.
//
// Only this executable links the HTTP client, TLS and the MQTT client.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/headless.h"
#include "cli/outbox.h"
#include "platform/context.h"

extern char** environ;

namespace {

using namespace vantiro::cli;

Runner define_outbox(CLI::App* c, Setup& s) {
  auto o = std::make_shared<OutboxOptions>();
  c->add_option("--webhook", o->webhook, "POST each row to URL (https:// off this machine)")->type_name("URL");
  c->add_option("--mqtt", o->mqtt, "publish each row to the broker at HOST:PORT, QoS 1")->type_name("HOST:PORT");
  c->add_option("--topic", o->topic, "the MQTT topics' prefix; default vantiro")->type_name("PREFIX");
  c->add_option("--token", o->token, "FILE holding the webhook's bearer token (mode 600)")->type_name("FILE");
  c->add_option("--auth", o->auth, "FILE holding the broker's user=NAME and password=SECRET lines (mode 600)")
      ->type_name("FILE");
  c->add_option("--sink", o->sink, "the receiver's name in the record; default webhook or mqtt")->type_name("NAME");
  c->add_option("--record", o->record, "the record to deliver from; default VANTIRO_RECORD")->type_name("TARGET");
  c->add_option("--max-backoff", o->max_backoff_s, "the longest wait between tries, seconds; default 10")
      ->type_name("S")
      ->check(CLI::Range(1, 3600));
  c->add_flag("--once", o->once, "deliver what waits, then exit");
  c->add_flag("--retry-dead", o->retry_dead, "first send the entries the receiver refused again");
  return [o, &s] { return outbox_command(*o, s.context); };
}

}  // namespace

int main(int argc, char** argv) {
  // A helper is an entry point of its own: it reads its environment as main does.
  return run_helper(argc, argv, vantiro::platform::context_from(environ), "outbox", define_outbox);
}
