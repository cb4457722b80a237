// protocol.h: the station's JSON-lines protocol: one object a line, each way.
//
// A controller (a PLC, an MES, a script) sends requests, one a line:
//   {"id":7,"cmd":"start","port":"/dev/ttyUSB0"}
// and gets exactly one reply to each, with the same id (null when it sent none):
//   {"id":7,"ok":true,...}   or   {"id":7,"ok":false,"code":"no_port","error":"..."}
// A subscriber also gets events, which carry "event" and no id. A line is
// UTF-8 and at most kMaxLine bytes before its newline; a malformed line gets
// its ok:false reply and the connection goes on.
//
//   Request        one parsed request; cmd is one of kCommands
//   parse_request  one line, without its newline: kFine and *r, else the code of its fault and
//                  *why; never throws, whatever the bytes (fuzz/request_fuzz.cpp)
//   reply_ok       {"id":...,"ok":true} with fields' members after them, as one line
//   reply_error    {"id":...,"ok":false,"code":...,"error":...} as one line; why "" = the code's text
//   event_line     {"event":name} with fields' members after it, as one line
//   commands_anyone  whether cmd may come from any connection (hello, auth, status, subscribe);
//                  the others come from the one that commands
//   LineReader / take_lines   a connection's bytes into lines: a line over kMaxLine is reported
//                  once as kTooLong and skipped up to its newline, so a buffer never grows past it
#pragma once
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::control {

constexpr int kProtocolVersion = 1;
constexpr size_t kMaxLine = 64 * 1024;
// Deeper than any request needs; a deep nest is refused before the parser builds it.
constexpr int kMaxDepth = 8;

// The commands, in the order vantiro.7 lists them.
enum class Cmd { kHello, kAuth, kStatus, kSubscribe, kStart, kStop, kOrder, kOperator, kQuit, kCount };
inline constexpr const char* kCommands[] = {"hello", "auth", "status", "subscribe", "start",
                                            "stop",  "order", "operator", "quit"};
static_assert(std::size(kCommands) == static_cast<size_t>(Cmd::kCount), "one name per command");

// The codes of an ok:false reply: its "code", and the text its "error" has when nothing more is known.
enum class Fault {
  kFine,
  kTooLong,         // the line is over kMaxLine
  kBadUtf8,         // the line is not UTF-8
  kBadJson,         // not one JSON object
  kBadRequest,      // a member missing or of the wrong type
  kUnknownCommand,  // cmd names no command
  kAuthRequired,    // the first line of a connection that needs a token was not auth
  kAuthFailed,      // the token was wrong
  kNotCommander,    // another connection commands the station
  kNoPort,          // port names none of the station's ports
  kRefused,         // the station cannot do it now (its reason in "error")
  kTooMany,         // the station has its most connections already
  kCount
};
inline constexpr const char* kFaultCodes[] = {"ok",          "too_long", "bad_utf8", "bad_json",      "bad_request",
                                              "unknown_cmd", "auth_required", "auth_failed", "not_commander",
                                              "no_port",     "refused",  "too_many"};
inline constexpr const char* kFaultTexts[] = {
    "",
    "a line is at most 65536 bytes",
    "a line is UTF-8",
    "a line is one JSON object",
    "a member is missing or of the wrong type",
    "no such command",
    "this connection needs {\"cmd\":\"auth\",\"token\":...} first",
    "wrong token",
    "another connection commands the station; this one may only subscribe",
    "no such port",
    "refused",
    "the station serves 32 connections at most",
};
static_assert(std::size(kFaultCodes) == static_cast<size_t>(Fault::kCount), "one code per fault");
static_assert(std::size(kFaultTexts) == static_cast<size_t>(Fault::kCount), "one text per fault");

struct Request {
  nlohmann::json id;    // as sent (a number or a string), null when absent
  Cmd cmd = Cmd::kHello;
  std::string port;     // start, stop: "" = every port
  std::string name;     // order, operator
  std::string token;    // auth
};

Fault parse_request(std::string_view line, Request* r, std::string* why);
std::string reply_ok(const nlohmann::json& id, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
std::string reply_error(const nlohmann::json& id, Fault code, const std::string& why = "");
std::string event_line(const char* name, const nlohmann::ordered_json& fields);
bool commands_anyone(Cmd cmd);

struct LineReader {
  std::string partial;    // bytes after the last newline
  bool skipping = false;  // an overlong line is being skipped up to its newline
};

struct Line {
  std::string text;  // without its newline
  bool too_long = false;
};

void take_lines(LineReader& r, std::string_view bytes, std::vector<Line>* lines);

}  // namespace vantiro::control
