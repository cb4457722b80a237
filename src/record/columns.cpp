// columns.cpp: the one table of an entry's fields, and every form made from it.
//
// A field reads its value out of an entry as a Value, a view that copies
// nothing, and puts one back; the kind turns that Value into SQL parameters,
// cells, JSON and CSV and back. The --json list writes its elements as text
// rather than through the JSON library, so a long list costs little more than
// its SELECT; entry_json builds the same object through the library for
// the spool and the hooks, and a test holds the two equal.
#include "record/columns.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/csv.h"
#include "platform/text.h"
#include "record/entry_json.h"
#include "record/run_fields.h"
#include "record/session.h"

namespace vantiro::record {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

enum class FieldKind {
  text,      // a text column; a JSON text
  opt_text,  // a text column or NULL; a JSON text or null; an empty CSV cell for none
  word,      // a text column holding one of the field's words; a JSON text
  integer,   // an integer column; a JSON number
  row_ref,   // an integer column, 0 for none; a JSON number or null
  opt_int,   // an integer column or NULL; a JSON number or null
  flag,      // an integer column, 0 or 1; JSON true or false
  time,      // the ISO text in `at` and the ms in the field's column; a JSON ISO text; read from the ms
  image,     // a blob of the image's bytes or NULL; 256 hex digits or null
  capcodes,  // six text columns; a JSON array of six texts; a CSV cell of them joined by blanks
  timings,   // an integer column or NULL per phase; a JSON object by phase; a CSV cell of five numbers or blanks
};

// A field's value, viewing the entry (or the row or JSON it is read from).
struct Value {
  long long n = 0;     // integer, row_ref, opt_int, flag, time; a word's index
  bool none = false;   // opt_text, opt_int, image: no value
  std::string_view s;  // text, opt_text
  const Image* image = nullptr;
  const std::array<std::string, 6>* texts = nullptr;
  const std::array<std::optional<int>, kPhases>* timings = nullptr;
};

enum Use : unsigned {
  kEverywhere = 0,
  kNotInserted = 1,  // the store gives it (the row id)
  kNotInCsv = 2,     // the spool's JSON only (the uuid)
};

struct Field {
  const char* key;      // the JSON key and the CSV column
  FieldKind kind;
  const char* columns;  // its records columns, ", " between them
  unsigned use;
  bool required;        // a JSON object (a spool line) without it is malformed
  const char* const* words;  // a word's texts
  int word_count;
  Value (*get)(const Entry&);
  bool (*put)(Entry&, const Value&);  // false: a value the field cannot take
};

Value text(const std::string& s) { return Value{0, false, s, nullptr, nullptr, nullptr}; }
Value number(long long n) { return Value{n, false, {}, nullptr, nullptr, nullptr}; }
Value maybe_text(const std::optional<std::string>& s) {
  return s ? text(*s) : Value{0, true, {}, nullptr, nullptr, nullptr};
}
Value maybe_number(const std::optional<int>& n) { return n ? number(*n) : Value{0, true, {}, nullptr, nullptr, nullptr}; }
Value maybe_image(const std::optional<Image>& img) {
  return img ? Value{0, false, {}, &*img, nullptr, nullptr} : Value{0, true, {}, nullptr, nullptr, nullptr};
}
std::optional<std::string> text_or_none(const Value& v) {
  return v.none ? std::nullopt : std::optional<std::string>(std::string(v.s));
}
std::optional<int> int_or_none(const Value& v) {
  return v.none ? std::nullopt : std::optional<int>(static_cast<int>(v.n));
}
std::optional<Image> image_or_none(const Value& v) { return v.none ? std::nullopt : std::optional<Image>(*v.image); }

constexpr int kModes = static_cast<int>(std::size(mode_text));
constexpr int kOperations = static_cast<int>(std::size(operation_text));

// In the order of a --json object and of the CSV columns.
constexpr Field kFields[] = {
    {"uuid", FieldKind::text, "uuid", kNotInCsv, true, nullptr, 0, [](const Entry& e) { return text(e.uuid); },
     [](Entry& e, const Value& v) { e.uuid = v.s; return !e.uuid.empty(); }},
    {"id", FieldKind::integer, "id", kNotInserted, false, nullptr, 0, [](const Entry& e) { return number(e.id); },
     [](Entry& e, const Value& v) { e.id = v.n; return true; }},
    {"at", FieldKind::time, "at_ms", kEverywhere, true, nullptr, 0, [](const Entry& e) { return number(e.at_ms); },
     [](Entry& e, const Value& v) { e.at_ms = v.n; return true; }},
    {"station", FieldKind::text, "station", kEverywhere, true, nullptr, 0, [](const Entry& e) { return text(e.station); },
     [](Entry& e, const Value& v) { e.station = v.s; return true; }},
    {"port", FieldKind::text, "port", kEverywhere, true, nullptr, 0, [](const Entry& e) { return text(e.port); },
     [](Entry& e, const Value& v) { e.port = v.s; return true; }},
    {"mode", FieldKind::word, "mode", kEverywhere, true, mode_text, kModes,
     [](const Entry& e) { return number(static_cast<int>(e.mode)); },
     [](Entry& e, const Value& v) { e.mode = static_cast<Mode>(v.n); return true; }},
    {"operation", FieldKind::word, "operation", kEverywhere, true, operation_text, kOperations,
     [](const Entry& e) { return number(static_cast<int>(e.operation)); },
     [](Entry& e, const Value& v) { e.operation = static_cast<Operation>(v.n); return true; }},
    {"result", FieldKind::integer, "result", kEverywhere, true, nullptr, 0, [](const Entry& e) { return number(e.result); },
     [](Entry& e, const Value& v) { e.result = static_cast<int>(v.n); return true; }},
    {"text", FieldKind::text, "text", kEverywhere, true, nullptr, 0, [](const Entry& e) { return text(e.text); },
     [](Entry& e, const Value& v) { e.text = v.s; return true; }},
    {"ms", FieldKind::integer, "ms", kEverywhere, true, nullptr, 0, [](const Entry& e) { return number(e.ms); },
     [](Entry& e, const Value& v) { e.ms = static_cast<int>(v.n); return true; }},
    {"serial_no", FieldKind::text, "serial_no", kEverywhere, true, nullptr, 0, [](const Entry& e) { return text(e.serial_no); },
     [](Entry& e, const Value& v) { e.serial_no = v.s; return true; }},
    {"capcodes", FieldKind::capcodes, "cap0, cap1, cap2, cap3, cap4, cap5", kEverywhere, true, nullptr, 0,
     [](const Entry& e) { return Value{0, false, {}, nullptr, &e.capcodes, nullptr}; },
     [](Entry& e, const Value& v) { e.capcodes = *v.texts; return true; }},
    {"image_sent", FieldKind::image, "image_sent", kEverywhere, true, nullptr, 0,
     [](const Entry& e) { return maybe_image(e.image_sent); },
     [](Entry& e, const Value& v) { e.image_sent = image_or_none(v); return true; }},
    {"image_received", FieldKind::image, "image_received", kEverywhere, true, nullptr, 0,
     [](const Entry& e) { return maybe_image(e.image_received); },
     [](Entry& e, const Value& v) { e.image_received = image_or_none(v); return true; }},
    {"version_text", FieldKind::opt_text, "version_text", kEverywhere, true, nullptr, 0,
     [](const Entry& e) { return maybe_text(e.version_text); },
     [](Entry& e, const Value& v) { e.version_text = text_or_none(v); return true; }},
    // Spool lines from before these keys were there are no such writes.
    {"maybe_written", FieldKind::flag, "maybe_written", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return number(e.maybe_written); },
     [](Entry& e, const Value& v) { e.maybe_written = v.n != 0; return true; }},
    {"port_fault", FieldKind::flag, "port_fault", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return number(e.port_fault); },
     [](Entry& e, const Value& v) { e.port_fault = v.n != 0; return true; }},
    // An order run's fields; a row made outside an order (or by an older station) has them empty.
    {"order", FieldKind::text, "\"order\"", kEverywhere, false, nullptr, 0, [](const Entry& e) { return text(e.run.order); },
     [](Entry& e, const Value& v) { e.run.order = v.s; return true; }},
    {"operator", FieldKind::text, "\"operator\"", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return text(e.run.operator_name); },
     [](Entry& e, const Value& v) { e.run.operator_name = v.s; return true; }},
    {"job_sha256", FieldKind::text, "job_sha256", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return text(e.run.job_sha256); },
     [](Entry& e, const Value& v) { e.run.job_sha256 = v.s; return true; }},
    {"phase_ms", FieldKind::timings, "connect_ms, prepare_ms, data_ms, store_ms, verify_ms", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return Value{0, false, {}, nullptr, nullptr, &e.run.phase_ms}; },
     [](Entry& e, const Value& v) { e.run.phase_ms = *v.timings; return true; }},
    {"hook_status", FieldKind::opt_int, "hook_status", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return maybe_number(e.run.hook_status); },
     [](Entry& e, const Value& v) { e.run.hook_status = int_or_none(v); return true; }},
    {"hook_text", FieldKind::text, "hook_text", kEverywhere, false, nullptr, 0, [](const Entry& e) { return text(e.run.hook_text); },
     [](Entry& e, const Value& v) { e.run.hook_text = v.s; return true; }},
    {"customer", FieldKind::text, "customer", kEverywhere, false, nullptr, 0, [](const Entry& e) { return text(e.run.customer); },
     [](Entry& e, const Value& v) { e.run.customer = v.s; return true; }},
    {"plan_row", FieldKind::opt_int, "plan_row", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return maybe_number(e.run.plan_row); },
     [](Entry& e, const Value& v) { e.run.plan_row = int_or_none(v); return true; }},
    {"rework_of", FieldKind::row_ref, "rework_of", kEverywhere, false, nullptr, 0, [](const Entry& e) { return number(e.rework_of); },
     [](Entry& e, const Value& v) { e.rework_of = v.n; return true; }},
    {"released_for", FieldKind::row_ref, "released_for", kEverywhere, false, nullptr, 0,
     [](const Entry& e) { return number(e.released_for); },
     [](Entry& e, const Value& v) { e.released_for = v.n; return true; }},
    {"note", FieldKind::text, "note", kEverywhere, false, nullptr, 0, [](const Entry& e) { return text(e.note); },
     [](Entry& e, const Value& v) { e.note = v.s; return true; }},
};

constexpr size_t length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr size_t width(const Field& f) {
  size_t n = 1;
  for (const char* c = f.columns; *c; ++c) n += *c == ',';
  return n;
}

// The SELECT list, made from the table once, at compile time.
constexpr size_t kColumnsLength = [] {
  size_t n = 0;
  for (const Field& f : kFields) n += length(f.columns) + 2;
  return n - 2;
}();
struct ColumnsText {
  char text[kColumnsLength + 1] = {};
};
constexpr ColumnsText kColumnsText = [] {
  ColumnsText t;
  size_t at = 0;
  for (const Field& f : kFields) {
    if (at) {
      t.text[at++] = ',';
      t.text[at++] = ' ';
    }
    for (const char* c = f.columns; *c; ++c) t.text[at++] = *c;
  }
  return t;
}();

std::string cell_text(const store::Row& r, size_t c) { return c < r.size() && r[c] ? *r[c] : std::string(); }

// --- SQL -----------------------------------------------------------------------------

void add_params(const Field& f, const Value& v, std::vector<store::Param>* p) {
  switch (f.kind) {
    case FieldKind::text: p->push_back(store::text_param(std::string(v.s))); break;
    case FieldKind::word: p->push_back(store::text_param(f.words[v.n])); break;
    case FieldKind::opt_text: p->push_back(v.none ? store::null_param() : store::text_param(std::string(v.s))); break;
    case FieldKind::integer:
    case FieldKind::row_ref: p->push_back(store::int_param(v.n)); break;
    case FieldKind::flag: p->push_back(store::int_param(v.n ? 1 : 0)); break;
    case FieldKind::opt_int: p->push_back(v.none ? store::null_param() : store::int_param(v.n)); break;
    case FieldKind::time:
      p->push_back(store::text_param(iso_utc(v.n)));
      p->push_back(store::int_param(v.n));
      break;
    case FieldKind::image:
      p->push_back(v.none ? store::null_param()
                          : store::blob_param(std::string(reinterpret_cast<const char*>(v.image->data()), v.image->size())));
      break;
    case FieldKind::capcodes:
      for (const std::string& c : *v.texts) p->push_back(store::text_param(c));
      break;
    case FieldKind::timings:
      for (const std::optional<int>& ms : *v.timings) p->push_back(ms ? store::int_param(*ms) : store::null_param());
      break;
  }
}

// Reads f's cells from r[at...] into e. An unknown word reads as the first.
void from_cells(const Field& f, const store::Row& r, size_t at, Entry& e) {
  Value v;
  const bool null = at >= r.size() || !r[at];
  switch (f.kind) {
    case FieldKind::text:
    case FieldKind::opt_text: {
      v.none = f.kind == FieldKind::opt_text && null;
      if (!null) v.s = *r[at];
      f.put(e, v);
      return;
    }
    case FieldKind::word: v.n = std::max(0, index_of(f.words, f.word_count, cell_text(r, at))); break;
    case FieldKind::integer:
    case FieldKind::row_ref:
    case FieldKind::flag:
    case FieldKind::time: v.n = null ? 0 : std::atoll(r[at]->c_str()); break;
    case FieldKind::opt_int:
      v.none = null;
      v.n = null ? 0 : std::atoi(r[at]->c_str());
      break;
    case FieldKind::image: {
      const std::optional<Image> img = at < r.size() ? image_cell(r[at]) : std::nullopt;
      v.none = !img;
      v.image = img ? &*img : nullptr;
      f.put(e, v);
      return;
    }
    case FieldKind::capcodes: {
      std::array<std::string, 6> texts;
      for (size_t k = 0; k < texts.size(); ++k) texts[k] = cell_text(r, at + k);
      v.texts = &texts;
      f.put(e, v);
      return;
    }
    case FieldKind::timings: {
      std::array<std::optional<int>, kPhases> timings;
      for (size_t k = 0; k < timings.size(); ++k)
        if (at + k < r.size() && r[at + k]) timings[k] = std::atoi(r[at + k]->c_str());
      v.timings = &timings;
      f.put(e, v);
      return;
    }
  }
  f.put(e, v);
}

// --- JSON ----------------------------------------------------------------------------

ordered_json json_of(const Field& f, const Value& v) {
  switch (f.kind) {
    case FieldKind::text: return std::string(v.s);
    case FieldKind::opt_text: return v.none ? ordered_json(nullptr) : ordered_json(std::string(v.s));
    case FieldKind::word: return f.words[v.n];
    case FieldKind::integer: return v.n;
    case FieldKind::row_ref: return v.n ? ordered_json(v.n) : ordered_json(nullptr);
    case FieldKind::opt_int: return v.none ? ordered_json(nullptr) : ordered_json(v.n);
    case FieldKind::flag: return v.n != 0;
    case FieldKind::time: return iso_utc(v.n);
    case FieldKind::image: return v.none ? ordered_json(nullptr) : ordered_json(hex_image(*v.image));
    case FieldKind::capcodes: return *v.texts;
    case FieldKind::timings: {
      ordered_json phases = ordered_json::object();
      for (int k = 0; k < kPhases; ++k)
        phases[phase_text[k]] = (*v.timings)[k] ? ordered_json(*(*v.timings)[k]) : ordered_json(nullptr);
      return phases;
    }
  }
  return nullptr;
}

// An int from JSON, refusing what get<int>() would cut or, for a float, make undefined.
int int_of(const json& v) {
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > INT_MAX))
    throw json::type_error::create(302, "not an int", &v);
  const long long n = v.get<long long>();
  if (n < INT_MIN || n > INT_MAX) throw json::type_error::create(302, "out of range", &v);
  return static_cast<int>(n);
}

// Reads f from j's value into e; false (or a json exception) when it is malformed.
bool from_json(const Field& f, const json& j, Entry& e) {
  Value v;
  switch (f.kind) {
    case FieldKind::text:
    case FieldKind::opt_text: {
      v.none = f.kind == FieldKind::opt_text && j.is_null();
      std::string s;
      if (!v.none) s = j.get<std::string>();
      v.s = s;
      return f.put(e, v);
    }
    case FieldKind::word:
      v.n = index_of(f.words, f.word_count, j.get<std::string>());
      if (v.n < 0) return false;
      break;
    case FieldKind::integer: v.n = j.get<long long>(); break;
    case FieldKind::row_ref: v.n = j.is_null() ? 0 : j.get<long long>(); break;
    case FieldKind::opt_int:
      v.none = j.is_null();
      if (!v.none) v.n = int_of(j);
      break;
    case FieldKind::flag: v.n = j.get<bool>(); break;
    case FieldKind::time:
      if (!parse_iso(j.get<std::string>(), &v.n)) return false;
      break;
    case FieldKind::image: {
      Image img{};
      v.none = j.is_null();
      if (!v.none && !image_from_hex(j.get<std::string>(), &img)) return false;
      v.image = &img;
      return f.put(e, v);
    }
    case FieldKind::capcodes: {
      const std::array<std::string, 6> texts = j.get<std::array<std::string, 6>>();
      v.texts = &texts;
      return f.put(e, v);
    }
    case FieldKind::timings: {
      std::array<std::optional<int>, kPhases> timings;
      if (!j.is_null()) {
        if (!j.is_object()) return false;
        for (int k = 0; k < kPhases; ++k)
          if (const auto ms = j.find(phase_text[k]); ms != j.end() && !ms->is_null()) timings[k] = int_of(*ms);
      }
      v.timings = &timings;
      return f.put(e, v);
    }
  }
  return f.put(e, v);
}

// A text as the JSON library writes it. Plain ASCII is what the library would
// write unchanged; anything else goes through its escaping.
std::string json_text(std::string_view s) {
  bool plain = true;
  for (const char c : s) plain &= c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  if (plain) return '"' + std::string(s) + '"';
  return ordered_json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// f's value as dump(2) writes it inside an element of the top-level array.
void write_json(const Field& f, const Value& v, std::string* out) {
  switch (f.kind) {
    case FieldKind::text: *out += json_text(v.s); break;
    case FieldKind::opt_text: *out += v.none ? "null" : json_text(v.s); break;
    case FieldKind::word: *out += std::string("\"") + f.words[v.n] + "\""; break;
    case FieldKind::integer: *out += std::to_string(v.n); break;
    case FieldKind::row_ref: *out += v.n ? std::to_string(v.n) : "null"; break;
    case FieldKind::opt_int: *out += v.none ? "null" : std::to_string(v.n); break;
    case FieldKind::flag: *out += v.n ? "true" : "false"; break;
    case FieldKind::time: *out += "\"" + iso_utc(v.n) + "\""; break;
    case FieldKind::image: *out += v.none ? "null" : "\"" + hex_image(*v.image) + "\""; break;
    case FieldKind::capcodes:
      *out += "[\n";
      for (size_t k = 0; k < v.texts->size(); ++k)
        *out += "      " + json_text((*v.texts)[k]) + (k + 1 < v.texts->size() ? ",\n" : "\n");
      *out += "    ]";
      break;
    case FieldKind::timings:
      *out += "{\n";
      for (int k = 0; k < kPhases; ++k)
        *out += std::string("      \"") + phase_text[k] + "\": " +
                ((*v.timings)[k] ? std::to_string(*(*v.timings)[k]) : std::string("null")) +
                (k + 1 < kPhases ? ",\n" : "\n");
      *out += "    }";
      break;
  }
}

// --- CSV -----------------------------------------------------------------------------

// f's cell, appended to out. Only texts pass the quoting (and lose their
// control characters): numbers, words, times and hex digits need neither.
void write_csv(const Field& f, const Value& v, bool tsv, std::string* out) {
  auto quoted = [tsv, out](std::string_view raw) {
    const std::string clean = platform::printable(raw);
    *out += tsv ? platform::tsv_cell(clean) : platform::csv_cell(clean);
  };
  switch (f.kind) {
    case FieldKind::text: quoted(v.s); break;
    case FieldKind::opt_text:
      if (!v.none) quoted(v.s);
      break;
    case FieldKind::word: *out += f.words[v.n]; break;
    case FieldKind::integer: *out += std::to_string(v.n); break;
    case FieldKind::row_ref:
      if (v.n) *out += std::to_string(v.n);
      break;
    case FieldKind::opt_int:
      if (!v.none) *out += std::to_string(v.n);
      break;
    case FieldKind::flag: *out += v.n ? "true" : "false"; break;
    case FieldKind::time: *out += iso_utc(v.n); break;
    case FieldKind::image:
      if (!v.none) *out += hex_image(*v.image);
      break;
    case FieldKind::capcodes: {
      std::string caps;
      for (const std::string& c : *v.texts) caps += (caps.empty() ? "" : " ") + c;
      quoted(caps);
      break;
    }
    case FieldKind::timings: {
      // Five numbers or blanks, or nothing at all for a transfer that was not timed.
      bool timed = false;
      for (const std::optional<int>& ms : *v.timings) timed = timed || ms.has_value();
      for (int k = 0; timed && k < kPhases; ++k) {
        if (k) *out += ' ';
        if ((*v.timings)[k]) *out += std::to_string(*(*v.timings)[k]);
      }
      break;
    }
  }
}

}  // namespace

const char* const kColumns = kColumnsText.text;

std::string columns_as(const char* alias) {
  std::string out;
  for (const Field& f : kFields) {
    std::string_view cols = f.columns;
    for (size_t at = 0; at <= cols.size();) {
      size_t end = cols.find(", ", at);
      if (end == std::string_view::npos) end = cols.size();
      if (!out.empty()) out += ", ";
      out += std::string(alias) + "." + std::string(cols.substr(at, end - at));
      at = end + 2;
    }
  }
  return out;
}

std::string insert_sql(const Entry& e, std::vector<store::Param>* params) {
  params->clear();
  std::string cols;
  for (const Field& f : kFields) {
    if (f.use & kNotInserted) continue;
    if (!cols.empty()) cols += ", ";
    if (f.kind == FieldKind::time) cols += "at, ";
    cols += f.columns;
    add_params(f, f.get(e), params);
  }
  std::string sql = "INSERT INTO records (" + cols + ") VALUES (";
  for (size_t i = 1; i <= params->size(); ++i) sql += (i > 1 ? ", $" : "$") + std::to_string(i);
  return sql + ") ON CONFLICT (uuid) DO NOTHING RETURNING id";
}

Entry entry_of(const store::Row& r) {
  Entry e;
  size_t at = 0;
  for (const Field& f : kFields) {
    from_cells(f, r, at, e);
    at += width(f);
  }
  return e;
}

ordered_json entry_json(const Entry& e, bool with_uuid) {
  ordered_json j;
  for (const Field& f : kFields)
    if (with_uuid || (f.use & kNotInCsv) == 0) j[f.key] = json_of(f, f.get(e));
  return j;
}

bool entry_from_json(const json& j, Entry* e) {
  try {
    Entry r;
    for (const Field& f : kFields) {
      const auto v = j.find(f.key);
      if (v == j.end()) {
        if (f.required) return false;
        continue;
      }
      if (!from_json(f, *v, r)) return false;
    }
    *e = std::move(r);
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::string json_element(const Entry& e) {
  std::string out;
  out.reserve(900);
  out += "  {\n";
  bool first = true;
  for (const Field& f : kFields) {
    if (f.use & kNotInCsv) continue;
    out += first ? "    \"" : ",\n    \"";
    first = false;
    out += f.key;
    out += "\": ";
    write_json(f, f.get(e), &out);
  }
  out += "\n  }";
  return out;
}

std::string csv_head(bool tsv) {
  std::string h;
  for (const Field& f : kFields) {
    if (f.use & kNotInCsv) continue;
    if (!h.empty()) h += tsv ? '\t' : ',';
    h += f.key;
  }
  return h + "\n";
}

std::string csv_row(const Entry& e, bool tsv) {
  std::string out;
  out.reserve(700);
  bool first = true;
  for (const Field& f : kFields) {
    if (f.use & kNotInCsv) continue;
    if (!first) out += tsv ? '\t' : ',';
    first = false;
    write_csv(f, f.get(e), tsv, &out);
  }
  out += '\n';
  return out;
}

}  // namespace vantiro::record
