// entries.cpp: a new entry, the pager's identity in it, and an entry as a row of records.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "record/entry_json.h"
#include "record/outbox.h"
#include "record/session.h"
#include "record/tallies.h"

namespace vantiro::record {

std::string station_name() {
  if (!mod.station.empty()) return mod.station;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "station";
  return host;
}

namespace {

store::Param image_param(const std::optional<Image>& img) {
  if (!img) return store::null_param();
  return store::blob_param(std::string(reinterpret_cast<const char*>(img->data()), img->size()));
}

}  // namespace

std::string serial_of_image() { return image::digits_text(image::kSerialDigits, image::current()); }

std::string capcode_text(int32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, capcode::is_short(c) ? "%07ld" : "%09ld", static_cast<long>(c));
  return buf;
}

std::string new_uuid() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char s[40];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

std::string claimer_id(const std::string& port) { return station_name() + ":" + port; }

Entry start(Mode mode, Operation op, const char* port) {
  Entry e;
  e.uuid = new_uuid();
  e.at_ms = now_ms();
  e.station = station_name();
  e.port = port ? port : "";
  e.mode = mode;
  e.operation = op;
  return e;
}

Identity identity(const Image& img) {
  Identity id;
  id.serial_no = image::digits_text(image::kSerialDigits, img);
  const capcode::Capcodes caps = capcode::decode(img);
  for (int k = 0; k < 6; ++k) id.capcodes[k] = capcode_text(caps[k]);
  return id;
}

// The form's working list follows, as every decode of the document leaves it.
void take_identity(Entry& e) {
  capcode::capcode_convert();
  Identity id = identity(image::current());
  e.serial_no = std::move(id.serial_no);
  for (int k = 0; k < 6; ++k) e.capcodes[k] = std::move(id.capcodes[k]);
}

Image current_image() { return image::current(); }

// --- entries as rows ---------------------------------------------------------

// The order run's columns close the list, so that entry_of finds them from kRunFirst on.
constexpr char kColumnsText[] =
    "id, uuid, at_ms, ms, station, port, mode, operation, result, text, serial_no, "
    "cap0, cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text, maybe_written, port_fault, "
    "rework_of, released_for, note, \"order\", \"operator\", job_sha256, connect_ms, prepare_ms, data_ms, store_ms, "
    "verify_ms, hook_status, hook_text, customer, plan_row";
static_assert(std::string_view(kColumnsText).ends_with(kRunColumns));
constexpr size_t kRunFirst = 25;
const char* const kColumns = kColumnsText;

std::optional<Image> image_cell(const std::optional<std::string>& cell) {
  if (!cell || cell->size() != 128) return std::nullopt;
  Image img{};
  std::memcpy(img.data(), cell->data(), 128);
  return img;
}

Entry entry_of(const store::Row& r) {
  auto text = [&](int c) { return r[c] ? *r[c] : std::string(); };
  Entry e;
  e.id = std::atoll(text(0).c_str());
  e.uuid = text(1);
  e.at_ms = std::atoll(text(2).c_str());
  e.ms = std::atoi(text(3).c_str());
  e.station = text(4);
  e.port = text(5);
  e.mode = static_cast<Mode>(std::max(0, index_of(mode_text, 4, text(6))));
  e.operation = static_cast<Operation>(std::max(0, index_of(operation_text, static_cast<int>(std::size(operation_text)), text(7))));
  e.result = std::atoi(text(8).c_str());
  e.text = text(9);
  e.serial_no = text(10);
  for (int k = 0; k < 6; ++k) e.capcodes[k] = text(11 + k);
  e.image_sent = image_cell(r[17]);
  e.image_received = image_cell(r[18]);
  if (r[19]) e.version_text = *r[19];
  e.maybe_written = r.size() > 20 && r[20] && std::atoi(r[20]->c_str()) != 0;
  e.port_fault = r.size() > 21 && r[21] && std::atoi(r[21]->c_str()) != 0;
  e.rework_of = std::atoll(text(22).c_str());
  e.released_for = std::atoll(text(23).c_str());
  e.note = text(24);
  run_from_row(r, kRunFirst, &e.run);
  return e;
}

bool is_pass(const Entry& e) { return e.operation == Operation::write && e.result == kPass; }

bool is_spent(const Entry& e) { return is_pass(e) || (e.operation == Operation::write && e.maybe_written); }

bool insert(Entry& e) {
  std::vector<store::Param> p = {store::text_param(e.uuid),      store::text_param(iso_utc(e.at_ms)),
                                 store::int_param(e.at_ms),      store::int_param(e.ms),
                                 store::text_param(e.station),   store::text_param(e.port),
                                 store::text_param(mode_text[static_cast<int>(e.mode)]),
                                 store::text_param(operation_text[static_cast<int>(e.operation)]),
                                 store::int_param(e.result),     store::text_param(e.text),
                                 store::text_param(e.serial_no)};
  for (const std::string& c : e.capcodes) p.push_back(store::text_param(c));
  p.push_back(image_param(e.image_sent));
  p.push_back(image_param(e.image_received));
  p.push_back(e.version_text ? store::text_param(*e.version_text) : store::null_param());
  p.push_back(store::int_param(e.maybe_written ? 1 : 0));
  p.push_back(store::int_param(e.port_fault ? 1 : 0));
  p.push_back(store::int_param(e.rework_of));
  p.push_back(store::int_param(e.released_for));
  p.push_back(store::text_param(e.note));
  run_params(e.run, &p);
  std::vector<store::Row> rows;
  if (!run(std::string("INSERT INTO records (uuid, at, at_ms, ms, station, port, mode, operation, result, text, serial_no, "
                       "cap0, cap1, cap2, cap3, cap4, cap5, image_sent, image_received, version_text, maybe_written, "
                       "port_fault, rework_of, released_for, note, ") +
               kRunColumns +
               ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, "
               "$21, $22, $23, $24, $25" +
               run_placeholders(26) + ") ON CONFLICT (uuid) DO NOTHING RETURNING id",
           p, &rows))
    return false;
  // A row already in (a drain after a crash) was queued with it: the outbox holds each row once.
  const bool fresh = !rows.empty();
  if (rows.empty() && !run("SELECT id FROM records WHERE uuid = $1", {store::text_param(e.uuid)}, &rows)) return false;
  if (rows.empty() || !rows[0][0]) {
    mod.reason = "record vanished";
    return false;
  }
  e.id = std::atoll(rows[0][0]->c_str());
  // The running counts go with the row, once: a row already in was counted when it was stored.
  return !fresh || (queue(e) && tally(e));
}

}  // namespace vantiro::record
