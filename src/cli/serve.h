// serve.h: `vantiro serve`, the line view: a small read-only web server over the record.
//
//   ServeOptions   --listen, --record, --token as given
//   parse_listen   "ADDR:PORT" or "[V6]:PORT" into host and port; false on a malformed text
//   is_loopback    127.0.0.0/8 or ::1
//   serve_command  runs the server until SIGTERM or SIGINT; the exit code (kExitOk, kExitUsage)
#pragma once
#include <string>

namespace vantiro::cli {

constexpr int kMaxConnections = 64;   // served at once; the rest wait their turn
constexpr int kDefaultPort = 8080;

struct ServeOptions {
  std::string listen = "127.0.0.1:8080";
  std::string record;   // --record, else the context's VANTIRO_RECORD; "" = "<program>.db"
  std::string token;    // --token FILE: the bearer token's file
};

bool parse_listen(const std::string& text, std::string* host, int* port);
bool is_loopback(const std::string& host);
int serve_command(const ServeOptions& o);

}  // namespace vantiro::cli
