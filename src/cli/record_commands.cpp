// record_commands.cpp: record list, summary, image, history and export; the
// production record read back.
//
// Rows and figures go to stdout; a record that is off or cannot be reached
// is exit 4 with the reason on stderr. record list writes its rows as they
// come; a store lost midway leaves the rows so far on stdout, and exit 4.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/handover.h"
#include "cli/progress.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "platform/text.h"
#include "record/ledger.h"
#include "record/record.h"
#include "record/tallies.h"
#include "record/views.h"

namespace vantiro::cli {

namespace {

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The record the dispatcher picked for this folder; false after a diagnostic when it is off.
bool open_record() {
  if (record::active() != record::Kind::off) return true;
  diag("the record is off (VANTIRO_RECORD=off)");
  return false;
}

int unreachable() {
  diag("record: " + record::words(record::kUnreachable));
  return kExitRecord;
}

bool since(const std::string& text, std::optional<long long>* ms) {
  if (text.empty()) return true;
  long long v = 0;
  if (!record::parse_iso(text, &v)) {
    diag("--since " + text + ": not an ISO 8601 date or time, e.g. 2024-05-01 or 2024-05-01T12:00:00Z");
    return false;
  }
  *ms = v;
  return true;
}

// What the store does not show: entries still waiting in this station's spool
// (a store that was unreachable when they were made), and what the drain set aside.
// known: the count already read (a summary's), else -1 to read it.
void say_spool(int known = -1) {
  if (const int n = known >= 0 ? known : record::spooled(); n > 0)
    diag(std::to_string(n) + (n == 1 ? " entry waits in " : " entries wait in ") + record::spool_file());
  if (const std::string n = record::notice(); !n.empty()) diag("record: " + n);
}

}  // namespace

int record_list_command(const RecordListOptions& o) {
  record::Filter f;
  f.last = o.last;
  if (!o.serial.empty()) f.serial_no = o.serial;
  if (!since(o.since, &f.since_ms)) return kExitUsage;
  if (!open_record()) return kExitRecord;
  // Rows go out as they come, so a long record costs no more memory than a short one;
  // people's text gets its head row above the first row, and none when there is none.
  record::RowWriter w{o.json  ? record::Form::json
                      : o.csv ? record::Form::csv
                      : o.tsv ? record::Form::tsv
                              : record::Form::text};
  const bool text = w.form == record::Form::text;
  out(w.head());
  if (record::list_each(f, [&](const record::Entry& e) {
        if (text && w.rows == 0) out(record::text_head());
        out(w.row(e));
      }) != record::kOk) {
    const int code = unreachable();
    say_spool();
    return code;
  }
  out(w.tail());
  say_spool();
  return kExitOk;
}

int record_summary_command(const RecordSummaryOptions& o) {
  std::optional<long long> from;
  if (!since(o.since, &from)) return kExitUsage;
  if (!open_record()) return kExitRecord;
  record::Summary s;
  if (record::summarize(from, &s, o.order, o.operator_name) != record::kOk) {
    const int code = unreachable();
    say_spool();
    return code;
  }
  out(o.json ? record::summary_json(s) : record::summary_text(s));
  say_spool(s.spooled);
  return kExitOk;
}

int record_retire_command(const RecordRetireOptions& o, const std::string& operator_name) {
  if (o.reason.empty() || o.reason.find_first_not_of(" \t") == std::string::npos) {
    diag("record retire: --reason TEXT says why the pager has gone");
    return kExitUsage;
  }
  if (!open_record()) return kExitRecord;
  long long retired = 0, released = 0;
  record::Entry pass;
  switch (record::retire(o.serial, o.reason, operator_name, &retired, &released, &pass)) {
    case record::kOk: break;
    case record::kNotFound: diag("record retire: serial " + o.serial + " is on no PASS row"); return kExitUsage;
    case record::kTaken:
      diag("record retire: serial " + o.serial + " is retired already (row " + std::to_string(retired) + ")");
      return kExitUsage;
    default: return unreachable();
  }
  out("retired serial " + o.serial + " (row " + std::to_string(retired) + "); capcode " + pass.capcodes[0] +
      " released (row " + std::to_string(released) + ")\n");
  return kExitOk;
}

int record_image_command(const RecordImageOptions& o) {
  if (!open_record()) return kExitRecord;
  record::Image img{};
  const record::Code c = record::image_of(o.id, &img);
  if (c == record::kNotFound || c == record::kNoImage) {
    diag("record " + std::to_string(o.id) + ": " + record::code_text[c]);
    return kExitUsage;
  }
  if (c != record::kOk) return unreachable();
  image::reset();
  for (int i = 0; i < image::kImageBytes; ++i) image::data_wri[i] = img[i];
  if (o.output == "-") {
    char text[512];
    const int n = image::wri_text(text, sizeof text);
    std::fwrite(text, 1, static_cast<size_t>(n), stdout);
    return kExitOk;
  }
  return save_image_file(o.output);
}

int record_reindex_command() {
  if (!open_record()) return kExitRecord;
  if (record::reindex() != record::kOk) return unreachable();
  return kExitOk;
}

}  // namespace vantiro::cli

namespace vantiro::cli {

namespace {

std::string history_head() {
  const std::string at = "at" + std::string(record::iso_utc(0).size() - 2, ' ');
  char line[256];
  std::snprintf(line, sizeof line, "%6s  %s  %-12s %-16s %-9s %-26s %-5s %-9s  %-10s %-12s %s\n", "id", at.c_str(),
                "station", "port", "op", "result", "serial", "capcode", "order", "customer", "operator");
  return line;
}

// One row for people: what was done, where, by whom, for which order and customer.
std::string history_line(const record::Entry& e) {
  const std::string result = record::is_pass(e) ? "PASS" : e.text.empty() ? std::to_string(e.result) : e.text;
  auto cell = [](const std::string& s) { return s.empty() ? std::string("-") : platform::printable(s); };
  char line[768];
  std::snprintf(line, sizeof line, "%6lld  %s  %-12s %-16s %-9s %-26s %-5s %-9s  %-10s %-12s %s\n", e.id,
                record::iso_utc(e.at_ms).c_str(), cell(e.station).c_str(), cell(e.port).c_str(),
                record::operation_text[static_cast<int>(e.operation)], cell(result).c_str(), cell(e.serial_no).c_str(),
                cell(e.capcodes[0]).c_str(), cell(e.run.order).c_str(), cell(e.run.customer).c_str(),
                cell(e.run.operator_name).c_str());
  return line;
}

}  // namespace

int record_history_command(const RecordHistoryOptions& o) {
  record::Filter f;
  if (o.capcode > 0) {
    f.capcode = record::capcode_text(static_cast<int32_t>(o.capcode));
  } else if (!o.serial.empty()) {
    if (o.serial.size() > 5 || o.serial.find_first_not_of("0123456789") != std::string::npos) {
      diag("serial " + platform::printable(o.serial) + ": 1 to 5 digits");
      return kExitUsage;
    }
    f.serial_no = std::string(5 - o.serial.size(), '0') + o.serial;
  } else {
    diag("record history: give a SERIAL or --capcode N");
    return kExitUsage;
  }
  if (!open_record()) return kExitRecord;
  record::RowWriter w{o.json ? record::Form::json : record::Form::text};
  out(w.head());
  if (record::list_each(f, [&](const record::Entry& e) {
        if (o.json) {
          out(w.row(e));
          return;
        }
        if (w.rows++ == 0) out(history_head());
        out(history_line(e));
      }) != record::kOk) {
    const int code = unreachable();
    say_spool();
    return code;
  }
  if (o.json) out(w.tail());
  say_spool();
  return kExitOk;
}

int record_export_command(const RecordExportOptions& o) {
  record::CurrentFilter f;
  f.order = o.order;
  f.customer = o.customer;
  if (!since(o.since, &f.since_ms)) return kExitUsage;
  if (!open_record()) return kExitRecord;
  HandoverWriter w{o.format == "json" ? HandoverForm::json : o.format == "tsv" ? HandoverForm::tsv : HandoverForm::csv};
  out(w.head());
  if (record::current_each(f, [&](const record::Entry& e) { out(w.row(e)); }) != record::kOk) {
    const int code = unreachable();
    say_spool();
    return code;
  }
  out(w.tail());
  say_spool();
  return kExitOk;
}

}  // namespace vantiro::cli
