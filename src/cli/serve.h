// serve.h: `vantiro serve`, the line view: a small read-only web server over the record.
//
//   ServeOptions   --listen, --record, --token as given
//   parse_listen, is_loopback   platform/net.h's, which the station shares
//   serve_command  runs the server until SIGTERM or SIGINT; the exit code (kExitOk, kExitUsage)
#pragma once
#include <string>

#include "platform/net.h"

namespace vantiro::cli {

constexpr int kMaxConnections = 64;   // served at once; the rest wait their turn
constexpr int kDefaultPort = 8080;

struct ServeOptions {
  std::string listen = "127.0.0.1:8080";
  std::string record;   // --record, else the context's VANTIRO_RECORD; "" = "<program>.db"
  std::string token;    // --token FILE: the bearer token's file
};

using platform::is_loopback;
using platform::parse_listen;
int serve_command(const ServeOptions& o);

}  // namespace vantiro::cli
