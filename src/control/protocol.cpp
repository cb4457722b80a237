// protocol.cpp: requests parsed strictly, replies and events as single lines.
//
// A request is checked in the order a controller's fault is most useful
// first: its size, its bytes, its JSON, its command, then its members. Only
// an id that is a number or a short string is echoed: a reply never carries
// back more than the controller's own small key.
#include "control/protocol.h"

#include "job/worker_protocol.h"
#include "platform/text.h"

namespace vantiro::control {

namespace {

constexpr size_t kMaxId = 64;      // the longest string id echoed back
constexpr size_t kMaxName = 256;   // the longest port, order or operator name taken
constexpr size_t kMaxToken = 1024;

// Deeper than kMaxDepth, counted outside strings: the parser is never asked to build such a nest.
bool too_deep(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// A string member: absent is "" and fine; present, it must be a string of at most max bytes.
bool member(const nlohmann::json& j, const char* key, size_t max, std::string* out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return out->size() <= max;
}

}  // namespace

Fault parse_request(std::string_view line, Request* r, std::string* why) {
  *r = Request{};
  why->clear();
  if (line.size() > kMaxLine) return Fault::kTooLong;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a controller that ends its lines CR LF
  if (!platform::is_utf8(line)) return Fault::kBadUtf8;
  if (too_deep(line)) return Fault::kBadJson;
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fault::kBadJson;
  if (const auto id = j.find("id"); id != j.end()) {
    if (id->is_number_integer() || (id->is_string() && id->get_ref<const std::string&>().size() <= kMaxId))
      r->id = *id;
    else if (!id->is_null()) {
      *why = "id is an integer or a string of at most 64 bytes";
      return Fault::kBadRequest;
    }
  }
  const auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) {
    *why = "cmd is missing or not a string";
    return Fault::kBadRequest;
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  int found = -1;
  for (int i = 0; i < static_cast<int>(Cmd::kCount); ++i)
    if (name == kCommands[i]) found = i;
  if (found < 0) {
    *why = "no such command: " + name.substr(0, kMaxId);
    return Fault::kUnknownCommand;
  }
  r->cmd = static_cast<Cmd>(found);
  switch (r->cmd) {
    case Cmd::kStart:
    case Cmd::kStop:
      if (!member(j, "port", kMaxName, &r->port)) {
        *why = "port is the name of a port given with -p";
        return Fault::kBadRequest;
      }
      break;
    case Cmd::kOrder:
    case Cmd::kOperator:
      if (!member(j, "name", kMaxName, &r->name) || r->name.empty()) {
        *why = "name is a string of 1 to 256 bytes";
        return Fault::kBadRequest;
      }
      break;
    case Cmd::kAuth:
      if (!member(j, "token", kMaxToken, &r->token) || r->token.empty()) {
        *why = "token is a string";
        return Fault::kBadRequest;
      }
      break;
    default:
      break;
  }
  return Fault::kFine;
}

std::string reply_ok(const nlohmann::json& id, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["ok"] = true;
  for (const auto& [k, v] : fields.items()) j[k] = v;
  return job::json_line(j);
}

std::string reply_error(const nlohmann::json& id, Fault code, const std::string& why) {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["ok"] = false;
  j["code"] = kFaultCodes[static_cast<int>(code)];
  j["error"] = why.empty() ? kFaultTexts[static_cast<int>(code)] : why;
  return job::json_line(j);
}

std::string event_line(const char* name, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json j;
  j["event"] = name;
  for (const auto& [k, v] : fields.items()) j[k] = v;
  return job::json_line(j);
}

bool commands_anyone(Cmd cmd) {
  return cmd == Cmd::kHello || cmd == Cmd::kAuth || cmd == Cmd::kStatus || cmd == Cmd::kSubscribe;
}

void take_lines(LineReader& r, std::string_view bytes, std::vector<Line>* lines) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (r.skipping) {
      if (nl == std::string_view::npos) return;
      r.skipping = false;
    } else if (r.partial.size() + piece.size() > kMaxLine) {
      lines->push_back({"", true});
      r.partial.clear();
      r.skipping = nl == std::string_view::npos;
    } else if (nl == std::string_view::npos) {
      r.partial.append(piece);
    } else {
      r.partial.append(piece);
      lines->push_back({std::move(r.partial), false});
      r.partial.clear();
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
  }
}

}  // namespace vantiro::control
