// hub.h: the station's connections: its controller's and its subscribers', all in one poll loop.
//
// Nothing here ever blocks: sockets are non-blocking, standard output is
// written only as far as poll() says it takes, and what a client has not read
// waits in its own buffer. So a slow or vanished client costs the station a
// buffer, never a wait, and a transfer never waits on a client.
//   - A socket client that leaves kMaxPending unread is dropped; the event
//     that did not fit is counted as dropped for it. Standard output cannot be
//     dropped: events that do not fit are dropped and counted, its input is
//     not read until it has read its replies, and events flow again once it reads.
//   - At most kMaxClients connections; the next is told so and closed.
//   - With a token, a socket's first line must be auth, within kAuthMs; the
//     token is compared in constant time and never shown. Standard input is
//     the station's own and needs none.
//   - One connection commands (the first that sends a command, until it
//     closes); the others may only say hello, ask the status and subscribe.
// The hub answers hello, auth, subscribe and every faulty line itself; the
// other requests come out of hub_service for the station to answer with hub_reply.
//
//   hub_listen    binds host:port (port 0: any free one) and listens; *bound is the port; false with *why
//   hub_add_stdio standard input and output as one more connection, local and commanding
//   hub_poll_fds  appends the descriptors to wait on, and events each wants
//   hub_service   after poll: accepts, reads, writes and times out; requests for the station go to
//                 *out (from fds[from..from+n), in hub_poll_fds's order)
//   hub_reply     one line to one client (gone: nothing), queued for hub_flush
//   hub_event     one line to every subscriber, queued for hub_flush
//   hub_flush     sends what each client has queued, as far as it takes it now: once a wake-up,
//                 before the next poll, so that a wake-up's lines cost one send each client
//                 (a client with 64 KiB queued is sent to at once)
//   hub_deadline  the next time hub_service must run without input (an auth time-out), or -1
//   hub_close     every connection and the listener closed
#pragma once
#include <poll.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/protocol.h"

namespace vantiro::control {

constexpr int kMaxClients = 32;
constexpr size_t kMaxPending = 1024 * 1024;
constexpr long long kAuthMs = 10000;
constexpr size_t kReadChunk = 64 * 1024;  // read from one client per wake, so a flood cannot starve the rest

struct Client {
  int id = 0;
  int in_fd = -1, out_fd = -1;  // one socket for both; standard input and output
  bool stdio = false;
  bool authed = false;
  bool subscribed = false;
  long long opened_ms = 0;
  LineReader reader;
  std::string out;              // not yet sent; out_at bytes of it are
  size_t out_at = 0;
  long long dropped = 0;        // events not sent to this client
  bool gone = false;            // closed: removed at the end of the service
};

struct Hub {
  int listen_fd = -1;
  std::string token;                      // "" = no auth asked for
  nlohmann::ordered_json hello;           // hello's reply members after protocol
  std::vector<Client> clients;
  int commander = -1;                     // the id of the client that commands, -1 none
  int next_id = 1;
  long long events_dropped = 0;           // over all clients
  int clients_dropped = 0;                // closed for reading nothing
  bool stdin_ended = false;               // the standard input's controller has gone
};

struct Incoming {
  int client = 0;
  Request request;
};

bool hub_listen(Hub& h, const std::string& host, int port, int* bound, std::string* why);
void hub_add_stdio(Hub& h, long long now_ms);
void hub_poll_fds(const Hub& h, std::vector<pollfd>* fds);
void hub_service(Hub& h, const pollfd* fds, size_t n, long long now_ms, std::vector<Incoming>* out);
void hub_reply(Hub& h, int client, const std::string& line);
void hub_event(Hub& h, const std::string& line);
void hub_flush(Hub& h);
long long hub_deadline(const Hub& h);
void hub_close(Hub& h);

}  // namespace vantiro::control
