// entries.cpp: a new entry, the pager's identity in it, and its INSERT into records.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capcode/capcode.h"
#include "image/pager_image.h"
#include "record/columns.h"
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

std::string serial_of_image() { return image::digits_text(image::kSerialDigits, image::current()); }

// Zero-padded to seven digits when is_short accepts the value, else to nine, so a short 1234 reads
// 0001234.
std::string capcode_text(int32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, capcode::is_short(c) ? "%07ld" : "%09ld", static_cast<long>(c));
  return buf;
}

std::string new_uuid() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted, so the loop goes on from
  // got until all 16 are filled.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Sets the version (4) and variant bits of a random UUID and keeps the other bits: 0xAB becomes
  // 0x4B here, and 0xFF becomes 0xBF in the next line.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char s[40];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

std::string claimer_id(const std::string& port) { return station_name() + ":" + port; }

// The uuid is fixed here, once per entry, and insert relies on it to recognise an entry that is
// already stored. Result, duration, images and identity are left for the caller to fill in.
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

// --- entries as rows (the columns themselves are columns.cpp's) -----------------

std::optional<Image> image_cell(const std::optional<std::string>& cell) {
  if (!cell || cell->size() != 128) return std::nullopt;
  Image img{};
  std::memcpy(img.data(), cell->data(), 128);
  return img;
}

bool is_pass(const Entry& e) { return e.operation == Operation::write && e.result == kPass; }

// Wider than is_pass: a failed write also uses up its identity once maybe_written is set.
bool is_spent(const Entry& e) { return is_pass(e) || (e.operation == Operation::write && e.maybe_written); }

bool insert(Entry& e) {
  std::vector<store::Param> p;
  std::vector<store::Row> rows;
  if (!run(insert_sql(e, &p), p, &rows)) return false;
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
