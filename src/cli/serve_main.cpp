// serve_main.cpp: vantiro-serve, the line view's own executable, which `vantiro serve` execs.
//
// Only this executable links the HTTP server and the TLS it brings.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/headless.h"
#include "cli/serve.h"
#include "platform/context.h"

extern char** environ;

namespace {

using namespace vantiro::cli;

Runner define_serve(CLI::App* c, Setup& s) {
  auto o = std::make_shared<ServeOptions>();
  c->add_option("--listen", o->listen, "ADDR:PORT to listen on; default 127.0.0.1:8080")->type_name("ADDR:PORT");
  c->add_option("--record", o->record, "the record to serve; default VANTIRO_RECORD")->type_name("TARGET");
  c->add_option("--token", o->token, "FILE holding the bearer token every request must carry; needed off loopback")
      ->type_name("FILE");
  return [o, &s] {
    if (o->record.empty()) o->record = s.context.record;
    return serve_command(*o);
  };
}

}  // namespace

int main(int argc, char** argv) {
  // A helper is an entry point of its own: it reads its environment as main does.
  return run_helper(argc, argv, vantiro::platform::context_from(environ), "serve", define_serve);
}
