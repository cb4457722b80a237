// order.cpp: an order's file, its checks, its image hash and its PIN.
//
// The file is read like an image file: only a regular file, never a FIFO or
// a device that would block or run on, and no more than kMaxBytes. The PIN
// is kept only as libsodium's crypto_pwhash string (Argon2id, salted), and
// that string never goes into the order's text: a file others may read, and a
// registration the line view reads, would let anyone guess a short PIN
// offline. The record keeps it apart (record/orders.h, order_pin).
#include "job/order.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "image/atomic_file.h"
#include "image/file_fault.h"
#include "platform/links.h"
#include "platform/whole_file.h"
#include "platform/sodium.h"
#include "platform/text.h"
#include "record/record.h"

namespace vantiro::job {

std::string range_text(const Range& r, bool serial) {
  if (!r.set()) return "-";
  return serial ? platform::five_digits(r.first) + "-" + platform::five_digits(r.last) : std::to_string(r.first) + "-" + std::to_string(r.last);
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr size_t kMaxBytes = 64 * 1024;

void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// A whole regular file of at most max bytes; an order or plan file may come through any link, as a file the user names.
OrderCode read_file(const std::string& path, size_t max, std::string* text, std::string* why, bool* missing) {
  platform::FileRules rules;
  rules.max = max;
  platform::WholeFault fault = platform::WholeFault::none;
  std::string inner;
  const bool ok = platform::read_whole_file(path, rules, text, &fault, &inner);
  *missing = fault == platform::WholeFault::missing;
  if (ok) return kOrderOk;
  if (fault == platform::WholeFault::too_large) {
    say(why, path + ": " + order_text[kOrderTooLarge]);
    return kOrderTooLarge;
  }
  say(why, inner);
  return *missing ? kOrderMissing : kOrderUnreadable;
}

// An unset range passes whatever its bounds hold. Both limits are inclusive, and a range of one
// value (first equal to last) is allowed.
bool range_ok(const Range& r, long long min, long long max) {
  return !r.set() || (r.first >= min && r.last <= max && r.first <= r.last);
}


bool hook_ok(const std::string& name) { return name.empty() || valid_name(name); }

// A hook as the file holds it: its name, or none. Orders once held a command (an array) here; one
// whose only word is a name is read as that name, and any other command is refused outright:
// a command in the record is exactly what no station may run.
bool hook_of(const json& h, const char* which, std::string* name, std::string* why) {
  const auto it = h.find(which);
  if (it == h.end() || it->is_null()) return true;
  if (it->is_string()) *name = it->get<std::string>();
  else if (it->is_array() && it->empty()) return true;
  else if (it->is_array() && it->size() == 1 && (*it)[0].is_string() && valid_name((*it)[0].get<std::string>()))
    *name = (*it)[0].get<std::string>();
  else if (it->is_array()) {
    say(why, std::string("hooks: \"") + which +
                    "\" holds a command; an order only names a hook, which each station maps to a command "
                    "in its own vantiro-hooks file: give the order a hook name (order edit --hook-" + which + " NAME)");
    return false;
  } else {
    throw std::invalid_argument("hooks");
  }
  return true;
}

ordered_json range_json(const Range& r, bool serial) {
  if (!r.set()) return nullptr;
  ordered_json j;
  if (serial) {
    j["first"] = platform::five_digits(r.first);
    j["last"] = platform::five_digits(r.last);
  } else {
    j["first"] = r.first;
    j["last"] = r.last;
  }
  return j;
}

// A whole number within [min, max]. nlohmann's own get<int>() would cut 4294967297 to 1,
// and casting a huge float is undefined: a quantity must not be smuggled past the checks.
long long whole(const json& v, long long min, long long max) {
  long long n = 0;
  // The unsigned test must come first, since is_number_integer is true for unsigned values too.
  // The limit is compared before the cast, as a value above the signed range would turn negative.
  // 5.0 is a float to the parser and is refused.
  if (v.is_number_unsigned()) {
    const auto u = v.get<json::number_unsigned_t>();
    if (u > static_cast<json::number_unsigned_t>(max)) throw std::out_of_range("number");
    n = static_cast<long long>(u);
  } else if (v.is_number_integer()) {
    n = v.get<json::number_integer_t>();
  } else {
    throw std::invalid_argument("not a whole number");
  }
  if (n < min || n > max) throw std::out_of_range("number");
  return n;
}

// A serial range holds five-digit texts, a capcode range numbers.
Range range_of(const json& j, bool serial) {
  Range r;
  if (j.is_null()) return r;
  // A missing key or a wrong type throws here, and from_json turns that into kOrderSyntax. Whether
  // first is at most last, and whether a capcode is at least 1, is left to validate.
  for (auto [key, slot] : {std::pair{"first", &r.first}, std::pair{"last", &r.last}}) {
    const json& v = j.at(key);
    if (serial) {
      const std::string s = v.get<std::string>();
      if (s.size() != 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument(key);
      *slot = std::stoll(s);
    } else {
      *slot = whole(v, 0, kMaxCapcode);
    }
  }
  return r;
}

}  // namespace

// A target with a password in it would put a secret in a plain file on every station, or in a hook.
bool holds_password(const std::string& target) {
  std::string lower = target;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("password") != std::string::npos) return true;
  // In the URL form a password sits between a colon and the @ of the user part. "user:word@host"
  // has its colon before the @ and is caught; "user@host:5432" has it after and passes. An @
  // beyond the first slash belongs to the path, so it doesn't count. With no colon, find gives
  // npos, which is never below at.
  const size_t scheme = lower.find("://");
  if (scheme == std::string::npos) return false;
  const size_t at = lower.find('@', scheme);
  const size_t slash = lower.find('/', scheme + 3);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return false;
  return lower.find(':', scheme + 3) < at;
}

// The name becomes a file name through file_of, so no slash gets in and the file stays in the
// working directory. A leading dot would hide the file, and a leading dash would read as an option
// on a command line.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

std::string file_of(const std::string& name) { return name + ".order"; }

// "100-200" gives 100 to 200 and "7" gives 7 to 7. "-5" fails on its empty first half, and "1-2-3"
// because its second half, "2-3", is not all digits. *out is written on success only.
bool parse_range(const std::string& text, long long min, long long max, Range* out) {
  const size_t dash = text.find('-');
  const std::string a = text.substr(0, dash);
  const std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
  auto number = [](const std::string& s, long long* v) {
    // Ten digits at most keeps stoll within long long, so it can't throw.
    if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    *v = std::stoll(s);
    return true;
  };
  Range r;
  if (!number(a, &r.first) || !number(b, &r.last) || r.first < min || r.last > max || r.first > r.last) return false;
  *out = r;
  return true;
}

OrderCode validate(const Order& o, std::string* why) {
  auto bad = [&](OrderCode c) {
    say(why, order_text[c]);
    return c;
  };
  if (!valid_name(o.name)) return bad(kOrderName);
  if (o.image_path.empty() || !platform::is_hex(o.image_sha256, 64)) return bad(kOrderImage);
  const OrderSettings& s = o.settings;
  if (s.delay < 0 || s.delay > 1000 || s.rules.size() != 6 ||
      !std::all_of(s.rules.begin(), s.rules.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return bad(kOrderSettings);
  if (!range_ok(o.serials, 0, kMaxSerial)) return bad(kOrderSerials);
  if (!range_ok(o.capcodes, 1, kMaxCapcode)) return bad(kOrderCapcodes);
  if (o.quantity < 0 || o.quantity > kMaxQuantity || (o.serials.set() && o.quantity > o.serials.size()) ||
      (o.capcodes.set() && o.quantity > o.capcodes.size()))
    return bad(kOrderQuantity);
  if (o.quantity == 0 && !o.serials.set() && !o.capcodes.set()) return bad(kOrderUnbounded);
  if (holds_password(o.record)) return bad(kOrderRecord);
  if (!hook_ok(o.hook_pass) || !hook_ok(o.hook_fail) || !hook_ok(o.hook_admit) || o.admit_deadline < 1 ||
      o.admit_deadline > 60)
    return bad(kOrderHook);
  if (o.plan.set() && (!platform::is_hex(o.plan.sha256, 64) || o.plan.rows < 1 || o.plan.rows > kMaxQuantity ||
                       o.capcodes.set() || o.quantity > o.plan.rows))
    return bad(kOrderPlan);
  // An older text's hash, read so that it can be moved out, is one of a locked order.
  if (!o.pin_hash.empty() &&
      (!o.locked || o.pin_hash.size() >= crypto_pwhash_STRBYTES || o.pin_hash.rfind("$argon2", 0) != 0))
    return bad(kOrderLock);
  return kOrderOk;
}

std::string to_json(const Order& o) {
  ordered_json j;
  j["format"] = kFormat;
  j["name"] = o.name;
  j["created"] = record::iso_utc(o.created_ms);
  j["image"] = {{"path", o.image_path}, {"sha256", o.image_sha256}};
  ordered_json s;
  s["delay"] = o.settings.delay;
  s["rules"] = o.settings.rules;
  s["step_serial"] = o.settings.step_serial;
  s["step_capcodes"] = o.settings.step_capcodes;
  j["settings"] = s;
  j["serials"] = range_json(o.serials, true);
  j["capcodes"] = range_json(o.capcodes, false);
  j["quantity"] = o.quantity ? ordered_json(o.quantity) : ordered_json(nullptr);
  j["record"] = o.record;
  ordered_json h;
  const auto name_or_none = [](const std::string& v) { return v.empty() ? ordered_json(nullptr) : ordered_json(v); };
  h["pass"] = name_or_none(o.hook_pass);
  h["fail"] = name_or_none(o.hook_fail);
  // Only a gated order names its gate.
  if (!o.hook_admit.empty()) h["admit"] = o.hook_admit;
  j["hooks"] = h;
  if (!o.hook_admit.empty() || o.admit_deadline != Order{}.admit_deadline) j["admit_deadline"] = o.admit_deadline;
  j["locked"] = o.locked;
  // Only an order with a plan names one: the files of every other order stay as they were.
  if (o.plan.set()) j["plan"] = {{"path", o.plan.path}, {"sha256", o.plan.sha256}, {"rows", o.plan.rows}};
  if (o.closed) j["closed"] = true;
  if (o.signature.set())
    j["signature"] = {{"version", o.signature.version}, {"key", o.signature.key}, {"sig", o.signature.sig}};
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

OrderCode from_json(const std::string& text, Order* out, std::string* why) {
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    say(why, order_text[kOrderSyntax]);
    return kOrderSyntax;
  }
  const char* key = "format";
  try {
    if (whole(j.at("format"), 0, 1000000) != kFormat) {
      say(why, order_text[kOrderFormat]);
      return kOrderFormat;
    }
    Order o;
    o.name = j.at(key = "name").get<std::string>();
    if (!record::parse_iso(j.at(key = "created").get<std::string>(), &o.created_ms)) throw std::invalid_argument(key);
    const json& img = j.at(key = "image");
    o.image_path = img.at("path").get<std::string>();
    o.image_sha256 = img.at("sha256").get<std::string>();
    const json& s = j.at(key = "settings");
    o.settings.delay = static_cast<int>(whole(s.at("delay"), 0, 1000));
    o.settings.rules = s.at("rules").get<std::string>();
    o.settings.step_serial = s.at("step_serial").get<bool>();
    o.settings.step_capcodes = s.at("step_capcodes").get<bool>();
    o.serials = range_of(j.at(key = "serials"), true);
    o.capcodes = range_of(j.at(key = "capcodes"), false);
    const json& q = j.at(key = "quantity");
    o.quantity = q.is_null() ? 0 : static_cast<int>(whole(q, 1, kMaxQuantity));
    o.record = j.at(key = "record").get<std::string>();
    const json& h = j.at(key = "hooks");
    if (!h.is_object()) throw std::invalid_argument(key);
    if (!hook_of(h, "pass", &o.hook_pass, why) || !hook_of(h, "fail", &o.hook_fail, why) ||
        !hook_of(h, "admit", &o.hook_admit, why))
      return kOrderHook;
    if (j.contains("admit_deadline")) o.admit_deadline = static_cast<int>(whole(j.at(key = "admit_deadline"), 1, 60));
    o.locked = j.at(key = "locked").get<bool>();
    // Only an older station wrote the PIN's hash here; it is read to be moved out.
    if (const auto pin = j.find("pin"); pin != j.end() && !pin->is_null()) {
      key = "pin";
      o.pin_hash = pin->get<std::string>();
    }
    if (const auto plan = j.find("plan"); plan != j.end() && !plan->is_null()) {
      key = "plan";
      o.plan.path = plan->at("path").get<std::string>();
      o.plan.sha256 = plan->at("sha256").get<std::string>();
      o.plan.rows = static_cast<int>(whole(plan->at("rows"), 1, kMaxQuantity));
      if (o.plan.path.empty()) throw std::invalid_argument(key);
    }
    if (j.contains("closed")) o.closed = j.at(key = "closed").get<bool>();
    if (const auto sig = j.find("signature"); sig != j.end() && !sig->is_null()) {
      key = "signature";
      o.signature.version = whole(sig->at("version"), 1, 1LL << 53);
      o.signature.key = sig->at("key").get<std::string>();
      o.signature.sig = sig->at("sig").get<std::string>();
      if (!platform::is_hex(o.signature.key, 64) || !platform::is_hex(o.signature.sig, 128)) throw std::invalid_argument(key);
    }
    const OrderCode c = validate(o, why);
    if (c != kOrderOk) return c;
    *out = std::move(o);
    return kOrderOk;
  } catch (const std::exception&) {
    say(why, std::string(order_text[kOrderSyntax]) + ": \"" + key + "\" missing or malformed");
    return kOrderSyntax;
  }
}

bool drop_hook_commands(const std::string& text, std::string* out) {
  ordered_json j = ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("hooks") || !j["hooks"].is_object()) return false;
  bool dropped = false;
  for (const char* which : {"pass", "fail", "admit"}) {
    std::string name;
    const json one = json::parse(j["hooks"].dump(), nullptr, false);
    try {
      if (!j["hooks"].contains(which) || hook_of(one, which, &name, nullptr)) continue;
    } catch (const std::exception&) {
      continue;
    }
    j["hooks"][which] = nullptr;
    dropped = true;
  }
  if (dropped) *out = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  return dropped;
}

OrderCode load(const std::string& name, Order* out, std::string* why) {
  if (!valid_name(name)) {
    say(why, order_text[kOrderName]);
    return kOrderName;
  }
  const std::string path = file_of(name);
  if (std::string link; !platform::trusted_links(path, &link)) {
    say(why, path + ": " + link + " is a link of another user");
    return kOrderUnreadable;
  }
  std::string text;
  bool missing = false;
  const OrderCode c = read_file(path, kMaxBytes, &text, why, &missing);
  if (c != kOrderOk) return c;
  std::string inner;
  const OrderCode p = from_json(text, out, &inner);
  if (p != kOrderOk) {
    say(why, path + ": " + inner);
    return p;
  }
  // An older station's file holds the PIN's hash, which the record now keeps: the file, which anyone
  // may read, is written anew without it. A folder that cannot be written keeps it as it was.
  if (!out->pin_hash.empty()) {
    out->pin_hash.clear();
    save(*out);
  }
  return kOrderOk;
}

OrderCode save(const Order& o, std::string* why) {
  const OrderCode c = validate(o, why);
  if (c != kOrderOk) return c;
  const std::string path = file_of(o.name);
  const std::string text = to_json(o);
  int err = 0;
  const image::FileCode f = image::save_file(path.c_str(), text.data(), static_cast<int>(text.size()), &err);
  if (f == image::FileCode::ok) return kOrderOk;
  say(why, path + ": " + (f == image::FileCode::system ? std::strerror(err) : image::kFileText[static_cast<int>(f)]));
  return kOrderNotSaved;
}

bool sha256_hex(const std::string& bytes, std::string* hex, std::string* why) {
  const platform::Sodium* na = platform::load_sodium(why);
  if (!na) return false;
  unsigned char digest[crypto_hash_sha256_BYTES];
  na->crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The record has always held an order's hash in lower case.
  *hex = platform::hex_text(digest, sizeof digest);
  std::transform(hex->begin(), hex->end(), hex->begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return true;
}

OrderCode file_sha256(const std::string& path, std::string* hex, std::string* why) {
  std::string text;
  bool missing = false;
  // An image file is a few hundred bytes, a plan at most kMaxPlanBytes.
  if (read_file(path, kMaxPlanBytes, &text, why, &missing) != kOrderOk) return kOrderImageUnreadable;
  std::string inner;
  if (!sha256_hex(text, hex, &inner)) {
    say(why, inner);
    return kOrderImageUnreadable;
  }
  return kOrderOk;
}

OrderCode read_bounded(const std::string& path, size_t max, std::string* text, std::string* why) {
  bool missing = false;
  return read_file(path, max, text, why, &missing);
}

OrderCode check_image(const Order& o, std::string* why) {
  std::string hex;
  if (file_sha256(o.image_path, &hex, why) != kOrderOk) return kOrderImageUnreadable;
  if (hex == o.image_sha256) return kOrderOk;
  say(why, o.image_path + ": " + order_text[kOrderImageChanged]);
  return kOrderImageChanged;
}

OrderCode check_plan(const Order& o, std::string* why) {
  if (!o.plan.set()) return kOrderOk;
  std::string hex;
  if (file_sha256(o.plan.path, &hex, why) != kOrderOk) return kOrderImageUnreadable;
  if (hex == o.plan.sha256) return kOrderOk;
  say(why, o.plan.path + ": " + order_text[kOrderPlanChanged]);
  return kOrderPlanChanged;
}

bool valid_pin(const std::string& pin, std::string* why) {
  if (pin.size() < kMinPin || pin.size() > kMaxPin) {
    *why = "a PIN is " + std::to_string(kMinPin) + " to " + std::to_string(kMaxPin) + " characters, not " +
           std::to_string(pin.size());
    return false;
  }
  for (const char c : pin)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      *why = "a PIN holds no control characters";
      return false;
    }
  return true;
}

bool hash_pin(const std::string& pin, std::string* hash, std::string* why) {
  if (!valid_pin(pin, why)) return false;
  const platform::Sodium* na = platform::load_sodium(why);
  if (!na) return false;
  char out[crypto_pwhash_STRBYTES];
  if (na->crypto_pwhash_str(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    *why = "out of memory for the PIN's hash";
    return false;
  }
  *hash = out;
  return true;
}

bool pin_ok(const std::string& hash, const std::string& pin, std::string* why) {
  const platform::Sodium* na = platform::load_sodium(why);
  if (!na) return false;
  if (!hash.empty() && hash.size() < crypto_pwhash_STRBYTES &&
      na->crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()) == 0)
    return true;
  *why = "wrong PIN";
  return false;
}

void wipe(std::string* secret) {
  // explicit_bzero is never optimised away, and needs no library for it.
  if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
  secret->clear();
}

// An unset range admits any text, even an empty one; a set one needs one to ten digits. The
// comparison is by number, so serial "00120" lies inside 100 to 150. Both values must pass.
bool in_range(const Order& o, const std::string& serial, const std::string& capcode) {
  auto inside = [](const Range& r, const std::string& text) {
    if (!r.set()) return true;
    long long v = 0;
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    v = std::stoll(text);
    return v >= r.first && v <= r.last;
  };
  return inside(o.serials, serial) && inside(o.capcodes, capcode);
}

// The smallest limit wins, with 0 standing for none yet: no quantity, 50 serials and 20 capcodes
// give 50, then 20. An order that passed validate has at least one limit, so its goal is above 0.
long long goal(const Order& o) {
  long long g = o.quantity;
  for (const Range* r : {&o.serials, &o.capcodes})
    if (r->set() && (g == 0 || r->size() < g)) g = r->size();
  return g;
}

}  // namespace vantiro::job
