// The station's request parser and line framing on arbitrary bytes.
//
// Whatever a controller sends, each line is one request or one fault with its
// text; a reply to it is one line of valid JSON that names the same id; and the
// framing never holds more than one line's worth, however the bytes are split.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/protocol.h"
#include "file_fuzz_folder.h"

namespace c = vantiro::control;

namespace {

void check_one_line(const std::string& reply, const nlohmann::json& id) {
  if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1) fuzz_fail("a reply that is not one line");
  const nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
  if (j.is_discarded() || !j.is_object()) fuzz_fail("a reply that is not a JSON object");
  if (j["id"] != id) fuzz_fail("a reply with another id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Split at the first byte's place too, so a line cut between reads is covered.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  c::LineReader r;
  std::vector<c::Line> lines;
  c::take_lines(r, std::string_view(bytes).substr(0, cut), &lines);
  c::take_lines(r, std::string_view(bytes).substr(cut), &lines);
  if (r.partial.size() > c::kMaxLine) fuzz_fail("the framing holds more than a line");
  lines.push_back({bytes, false});  // the whole input as one line as well
  for (const c::Line& l : lines) {
    if (l.too_long) continue;
    c::Request q;
    std::string why;
    const c::Fault f = c::parse_request(l.text, &q, &why);
    if (f >= c::Fault::kCount) fuzz_fail("a fault without its code");
    if (f == c::Fault::kFine) {
      if (q.cmd >= c::Cmd::kCount) fuzz_fail("a command without its name");
      check_one_line(c::reply_ok(q.id, {{"echo", q.port + q.name}}), q.id);
    } else {
      check_one_line(c::reply_error(q.id, f, why), q.id);
    }
  }
  return 0;
}
