// headless.cpp: arguments to a command, with CLI11.
//
// One table of commands (kCommands, and record's own kRecordCommands), each
// with its own options struct; the front ends above cli add theirs through
// run's `more`. Every parse error is exit 2 with one line on stderr; --help
// (on the top level and on each command) goes to stdout with exit 0. The
// options every transfer takes are repeated on each command, so that each
// command's --help shows all it accepts.
#include "cli/headless.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/audit.h"
#include "cli/calibrate.h"
#include "cli/commands.h"
#include "cli/order_commands.h"
#include "cli/helpers.h"
#include "cli/progress.h"
#include "job/operator.h"
#include "job/worker_protocol.h"
#include "image/settings_file.h"
#include "image/program_name.h"
#include "platform/devices.h"
#include "platform/exit_guard.h"
#include "platform/real_backends.h"
#include "platform/screen.h"
#include "platform/serial_ports.h"
#include "platform/serial_trace.h"
#include "platform/text.h"
#include "record/record.h"

namespace vantiro::cli {

namespace p = platform;

namespace {

// The row of a command's exit-code set that a meaning of the table is.
unsigned row_of(int first) {
  switch (first) {
    case kExitOk: return kExitsDone;
    case kExitDiffer: return kExitsDiffer;
    case kExitUsage: return kExitsUsage;
    case kExitNotWritten: return kExitsNotWritten;
    case kExitRecord: return kExitsRecord;
    case kExitOrderComplete: return kExitsOrder;
    case kExitSamePager: return kExitsSame;
    case kExitAdmitRefused: return kExitsAdmit;
    case kExitUndelivered: return kExitsOutbox;
    case kExitUntrusted: return kExitsUntrusted;
    case kExitTransfer + 1: return kExitsTransfer;
    case kExitInterrupted: return kExitsInterrupt;
    default: return kExitsAll;
  }
}

}  // namespace

std::string exit_codes_text(unsigned exits) {
  constexpr size_t kWidth = 100, kIndent = 10;
  std::string out = "Exit codes:\n";
  for (const job::ExitMeaning& m : job::kExitMeanings) {
    const unsigned row = row_of(m.first);
    if (!(exits & row)) continue;
    std::string codes = std::to_string(m.first);
    if (m.last != m.first) codes += ".." + std::to_string(m.last);
    std::string line = "  " + codes + std::string(kIndent - 2 - codes.size(), ' ');
    // Without a transfer or a diff, the rows that speak of them say only what such a command can mean.
    std::string_view text = m.text;
    if (row == kExitsDone && !(exits & kExitsDiffer)) text = "done";
    if (row == kExitsRecord && !(exits & kExitsTransfer)) text = "record: off, cannot be read, or a change to it could not be stored";
    // Words as they fit, each further line under the first one's text.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(' ', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view word = text.substr(at, end - at);
      if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
        out += line + "\n";
        line = std::string(kIndent, ' ');
      } else if (line.size() > kIndent) {
        line += ' ';
      }
      line += word;
      at = end + 1;
    }
    out += line + "\n";
  }
  if ((exits & kExitsTransfer) && (exits & (kExitsNotWritten | kExitsRecord)))
    out += "When more than one applies, the transfer's code wins, then 3, then 4.\n";
  return out;
}

namespace {

// --- the options each command shares with others -----------------------------

// -C on every level; run() takes the innermost one given.
void add_dir(CLI::App* a) { a->add_option("-C", "run in DIR: its settings file and images")->type_name("DIR"); }

void add_json(CLI::App* a, bool* json) { a->add_flag("--json", *json, "one JSON object on stdout"); }

void add_link(CLI::App* a, Setup& s, TransferOptions& o) {
  a->add_option("-p,--port", s.words.port, "device path, COM1..COM9 (VANTIRO_COMn), or usb:VID:PID[:SERIAL]; default $C")
      ->type_name("PORT");
  // The settings file's own bound: a larger unit would sleep for hours inside the break.
  a->add_option("-d,--delay", s.words.delay, "pacing unit in ms, 0..1000; default $D, else 50")
      ->type_name("N")
      ->check(CLI::Range(0, settings::kMaxDelay));
  a->add_option("--trace", s.words.trace, "append every event of the line to FILE (also VANTIRO_TRACE)")->type_name("FILE");
  a->add_flag("-q,--quiet", o.quiet, "no progress");
  a->add_option("--progress", o.progress, "progress on stderr: text (default) or json lines")
      ->type_name("MODE")
      ->check(CLI::IsMember({"text", "json"}));
  add_json(a, &o.json);
  // Set as soon as the words are parsed, so that a -C that fails reports in the chosen form too.
  TransferOptions* t = &o;
  a->parse_complete_callback([t] {
    set_progress_mode(t->quiet ? ProgressMode::quiet
                               : t->progress == "json" ? ProgressMode::json : ProgressMode::text);
    set_progress_paced(t->factory);  // a gang's worker
  });
}

// --- the commands ------------------------------------------------------------

Runner define_read(CLI::App* c, Setup& s) {
  auto o = std::make_shared<TransferOptions>();  // owned by the Runner, which reads it
  add_link(c, s, *o);
  c->add_option("-o,--output", o->output, "image file to write; - for stdout")->type_name("FILE");
  return [o, &s] { return read_command(*o, s); };
}

Runner define_write(CLI::App* c, Setup& s) {
  auto o = std::make_shared<TransferOptions>();
  add_link(c, s, *o);
  c->add_option("file", o->file, "image file, or - for a whole image file on stdin (not with --step); with --order: the order's, or none")
      ->type_name("FILE");
  CLI::Option* step = c->add_flag("--step", o->step,
              "claim the serial number and slot-0 capcode in the record first (VANTIRO_GUARD), stepping past "
              "used ones; after a good write step them ($S, $I, $R) and save FILE");
  c->add_option("--order", o->order, "run the work order NAME (NAME.order): its image, settings, ranges and count")
      ->type_name("NAME")
      ->needs(step);
  c->add_flag("--refuse-duplicates", o->refuse_duplicates,
              "without --step: exit 4 and send nothing when the serial number or slot-0 capcode is on a PASS "
              "row of the record (else only a warning)");
  c->add_option("--unless-same", o->unless_same,
                "read the pager first, in the write's own connection, and write nothing (exit 6) when it holds "
                "this serial number and slot-0 capcode, e.g. 54321:0004242")
      ->type_name("SERIAL:CAPCODE");
  CLI::Option* rework = c->add_flag("--rework", o->rework,
              "with --step: write a pager the record knows again (read first), keeping the serial number and "
              "capcodes it holds; its row is a rework of its last PASS and no new unit")
      ->needs(step);
  c->add_flag("--reassign", o->reassign,
              "with --rework: keep the serial number but give the next slot-0 capcode of the order or FILE; "
              "once it passes, a release row gives the old capcode back (reason reassigned)")
      ->needs(rework);
  c->add_flag("--loop", o->loop,
              "with --step: write, wait until the pager is swapped, write the next, and so on; ends with exit 5 "
              "when the order is complete, or 130 on Ctrl+C (the pager in the cradle untouched)")
      ->needs(step);
  c->add_flag("--after-swap", o->after_swap,
              "first wait until the pager on the port is gone (a connect fails) and another answers");
  c->add_flag("--dry-run", o->dry_run,
              "read the pager and print the diff from it to FILE (exit 1 when they differ); writes nothing, "
              "recorded as a read");
  // The gang's workers are its factory writes; the flag is theirs, not a user's, so --help leaves it out.
  c->add_flag(job::kWorkerFlag, o->factory, "record the write in factory mode")->group("");
  c->add_option(job::kOperatorFlag, o->operator_name, "the operator for the rows, over VANTIRO_OPERATOR")->group("");
  c->add_flag(job::kJobsFlag, o->jobs, "take one write per line of stdin, as a gang's worker")->needs(step)->group("");
  return [o, &s] {
    if (!o->operator_name.empty()) s.context.operator_name = o->operator_name;
    return o->jobs ? write_jobs(*o, s) : write_command(*o, s);
  };
}

Runner define_version(CLI::App* c, Setup& s) {
  auto o = std::make_shared<TransferOptions>();
  add_link(c, s, *o);
  return [o, &s] { return version_command(*o, s); };
}

Runner define_show(CLI::App* c, Setup&) {
  auto o = std::make_shared<ShowOptions>();
  add_json(c, &o->json);
  c->add_flag("--labels", o->labels,
              "JSON (as --json) with a labels object: each opt_* value as the form's option text, e.g. \"4 sec\"");
  c->add_option("file", o->file, "image file, or - for a whole image file on stdin")->type_name("FILE");
  return [o] { return show_command(*o); };
}

Runner define_diff(CLI::App* c, Setup&) {
  auto o = std::make_shared<DiffOptions>();
  add_json(c, &o->json);
  c->add_option("a", o->a, "first image file")->required()->type_name("A");
  c->add_option("b", o->b, "second image file")->required()->type_name("B");
  return [o] { return diff_command(*o); };
}

Runner define_apply(CLI::App* c, Setup&) {
  auto o = std::make_shared<ApplyOptions>();
  add_json(c, &o->json);
  c->add_option("file", o->file, "image file, saved atomically (so not -)")->required()->type_name("FILE");
  c->add_option("json", o->object, "the JSON object, or - (the default) for stdin")->type_name("JSON");
  return [o] { return apply_command(*o); };
}

Runner define_ports(CLI::App* c, Setup&) {
  auto o = std::make_shared<PortsOptions>();
  add_json(c, &o->json);
  return [o] { return ports_command(*o); };
}

Runner define_record_list(CLI::App* c, Setup&) {
  auto o = std::make_shared<RecordListOptions>();
  c->add_option("--last", o->last, "only the newest N rows")->type_name("N")->check(CLI::Range(1, INT_MAX));
  c->add_option("--since", o->since, "only rows at or after this UTC time, e.g. 2024-05-01T08:00Z")->type_name("ISO");
  c->add_option("--serial", o->serial, "only rows with this serial number, e.g. 00042")->type_name("S");
  CLI::Option* as_json = c->add_flag("--json", o->json, "one JSON array of row objects");
  CLI::Option* as_csv = c->add_flag("--csv", o->csv, "CSV with a header row of the JSON keys")->excludes(as_json);
  c->add_flag("--tsv", o->tsv, "--csv's columns, tab-separated, no quoting")->excludes(as_json)->excludes(as_csv);
  return [o] { return record_list_command(*o); };
}

Runner define_record_summary(CLI::App* c, Setup&) {
  auto o = std::make_shared<RecordSummaryOptions>();
  c->add_option("--since", o->since, "only writes at or after this UTC time")->type_name("ISO");
  c->add_option("--order", o->order, "only the writes of this work order")->type_name("NAME");
  c->add_option("--operator", o->operator_name, "only the writes of this operator")->type_name("NAME");
  add_json(c, &o->json);
  return [o] { return record_summary_command(*o); };
}

Runner define_record_image(CLI::App* c, Setup&) {
  auto o = std::make_shared<RecordImageOptions>();
  c->add_option("id", o->id, "record id (record list shows it)")->required()->type_name("ID");
  c->add_option("-o,--output", o->output, "image file to write atomically; - (the default) for stdout")
      ->type_name("FILE");
  return [o] { return record_image_command(*o); };
}

Runner define_record_reindex(CLI::App*, Setup&) {
  return [] { return record_reindex_command(); };
}

Runner define_record_history(CLI::App* c, Setup&) {
  auto o = std::make_shared<RecordHistoryOptions>();
  CLI::Option* serial = c->add_option("serial", o->serial, "the pager's serial number, e.g. 00501")->type_name("SERIAL");
  c->add_option("--capcode", o->capcode, "the rows of this slot-0 capcode instead")
      ->type_name("N")
      ->check(CLI::Range(1LL, 999999999LL))
      ->excludes(serial);
  add_json(c, &o->json);
  return [o] { return record_history_command(*o); };
}

Runner define_record_export(CLI::App* c, Setup&) {
  auto o = std::make_shared<RecordExportOptions>();
  c->add_option("--order", o->order, "only the pagers of this work order")->type_name("NAME");
  c->add_option("--customer", o->customer, "only the pagers of this customer")->type_name("TEXT");
  c->add_option("--since", o->since, "only pagers written at or after this UTC time")->type_name("ISO");
  c->add_option("--format", o->format, "csv (the default), tsv or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "tsv", "json"}));
  return [o] { return record_export_command(*o); };
}

Runner define_record_retire(CLI::App* c, Setup& s) {
  auto o = std::make_shared<RecordRetireOptions>();
  c->add_option("serial", o->serial, "the serial number of the pager that has gone, e.g. 00042")
      ->required()
      ->type_name("SERIAL");
  c->add_option("--reason", o->reason, "why: scrapped, lost, returned to the maker")->required()->type_name("TEXT");
  return [o, &s] { return record_retire_command(*o, job::operator_name(s.context.operator_name)); };
}

constexpr Command kRecordCommands[] = {
    {"list", "record rows, newest last (text, --json array, --csv or --tsv)", define_record_list, kNeedRecord,
     kExitsRecordRead},
    {"summary", "per station and in total: attempts, PASS, FAIL by result, yield, pagers/h; duplicates",
     define_record_summary, kNeedRecord, kExitsRecordRead},
    {"image", "the image a record holds (received, else sent) as an image file", define_record_image, kNeedRecord,
     kExitsRecordRead},
    {"history", "every row of one pager (SERIAL) or slot-0 capcode, oldest first, over all stations",
     define_record_history, kNeedRecord, kExitsRecordRead},
    {"export", "each pager as it stands now (its newest PASS): CSV, TSV or JSON for the paging terminal",
     define_record_export, kNeedRecord, kExitsRecordRead},
    {"retire", "a pager that has gone: release its capcodes, keep its serial number spent", define_record_retire,
     kNeedRecord, kExitsRecordRead},
    {"reindex", "count the summaries' running tallies again from every row", define_record_reindex, kNeedRecord,
     kExitsRecordRead},
};

// The line -p and -d name, with the whole verify: a failed verify's record keeps what the pager holds.
int name_line(Setup& s) {
  link::Line& line = s.line;
  line.port = settings::current.com_port;
  if (!s.words.port.empty()) {
    p::PortChoice c = p::resolve_port(s.words.port);
    if (c.code != p::PortLookup::ok) {
      if (c.code == p::PortLookup::bad_spec) {
        diag("-p " + s.words.port + ": not a device, COM1..COM9 or usb:VID:PID[:SERIAL]");
      } else {
        diag("-p " + s.words.port + (c.code == p::PortLookup::none ? ": no such USB device" : ": more than one device matches"));
        for (const p::PortInfo& i : c.candidates)
          diag("  candidate " + i.path + " usb:" + i.vid + ":" + i.pid + (i.serial.empty() ? "" : ":" + i.serial));
      }
      return kExitUsage;
    }
    line.device = c.path;
  }
  if (s.words.delay >= 0) line.delay = s.words.delay;
  line.whole_verify = true;
  s.device = line.device.empty() ? p::com_device(line.port) : line.device;
  return kExitOk;
}

// The set-up a command declared, done once: kExitOk, or the exit code after saying why.
int prepare(unsigned needs, Setup& s) {
  if (needs & kNeedLine)
    if (const int code = name_line(s); code != kExitOk) return code;
  if (needs & (kNeedTrace | kNeedLine)) {
    const std::string trace = !s.words.trace.empty() ? s.words.trace : s.context.trace;
    bool trace_ok = true;
    p::SerialPort* serial = p::traced_port(p::termios_port(), trace.c_str(), &trace_ok);
    if (!trace_ok) {
      diag("cannot write the trace " + trace + ": " + p::trace_fault());
      return kExitNotWritten;
    }
    s.trace = trace;
    p::install(p::null_console(), p::interrupt_keyboard(), p::monotonic_clock(), serial, p::null_speaker());
    p::reset_screen();
  }
  if (needs & kNeedRecord) record::open(s.context, image::file_name);
  return kExitOk;
}

struct Added {
  CLI::App* app;
  Runner runner;
  unsigned needs;
};

// Adds each command of table under parent; the Runner of the one parsed is run later.
std::vector<Added> add_commands(CLI::App* parent, std::span<const Command> table, Setup& s) {
  std::vector<Added> added;
  for (const Command& c : table) {
    CLI::App* sub = parent->add_subcommand(c.name, c.help);
    add_dir(sub);
    sub->footer(exit_codes_text(c.exits));
    added.push_back({sub, c.define(sub, s), c.needs});
  }
  return added;
}

// The parsed command of added, set up and run.
int dispatch(const std::vector<Added>& added, Setup& s) {
  for (const Added& a : added)
    if (a.app->parsed()) {
      if (const int code = prepare(a.needs, s); code != kExitOk) return code;
      return a.runner();
    }
  return kExitUsage;  // require_subcommand(1) leaves no way here
}

// A command whose words are a table of their own one level down; each of its commands declares its own set-up.
Runner define_table(CLI::App* c, std::span<const Command> table, Setup& s) {
  c->require_subcommand(1);
  auto subs = std::make_shared<std::vector<Added>>(add_commands(c, table, s));
  return [subs, &s] { return dispatch(*subs, s); };
}

Runner define_record(CLI::App* c, Setup& s) { return define_table(c, kRecordCommands, s); }

Runner define_order(CLI::App* c, Setup& s) { return define_table(c, order_commands(), s); }
Runner define_key(CLI::App* c, Setup& s) { return define_table(c, key_commands(), s); }

// A command run by an executable of its own (helpers.h). Every word after the command's own goes to
// the helper, --help included, so only the helper knows its options; a -C before them is already
// done, and the helper starts in that folder.
Runner define_helper(CLI::App* c, Setup& s) {
  c->prefix_command()->set_help_flag();
  return [c, &s] {
    std::vector<std::string> words = c->remaining();
    std::vector<char*> args = {s.context.program.data()};
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    return exec_helper(c->get_name(), args.data());
  };
}

// read and version: a transfer, its record entry, its output file.
constexpr unsigned kTransferExits = kExitsRecordRead | kExitsTransfer | kExitsInterrupt;

constexpr Command kCommands[] = {
    {"read", "read the pager; the image to FILE (atomically) or stdout", define_read, kNeedLine | kNeedRecord,
     kTransferExits},
    {"write", "write FILE to the pager with the read-back verify", define_write, kNeedLine | kNeedRecord,
     kExitsAll & ~kExitsOutbox},
    {"version", "the pager's version text", define_version, kNeedLine | kNeedRecord, kTransferExits},
    {"show", "every field of an image (default: the program's .wri here)", define_show, kNeedNothing, kExitsFile},
    {"diff", "the fields that differ between two images; exit 1 if any", define_diff, kNeedNothing,
     kExitsFile | kExitsDiffer},
    {"apply", "set the fields of a JSON object (the keys of show --json) in FILE", define_apply, kNeedNothing,
     kExitsFile},
    {"ports", "every serial device and whether it can be opened now", define_ports, kNeedNothing, kExitsFile},
    {"record", "the production record: list, summary, image", define_record, kNeedNothing, kExitsRecordRead},
    {"serve", "the line view: a read-only web server over the record, until SIGTERM", define_helper, kNeedNothing,
     kExitsDone | kExitsUsage},
    {"outbox", "deliver every stored row, in order, to a webhook or an MQTT broker, until SIGTERM", define_helper,
     kNeedNothing, kExitsDone | kExitsUsage | kExitsRecord | kExitsOutbox},
    {"calibrate", "find the smallest pacing the pagers in the cradles take, with a margin", define_calibrate,
     kNeedTrace | kNeedRecord},
    {"audit", "read a drawer of pagers, write nothing, and compare each with the record", define_audit,
     kNeedTrace | kNeedRecord, kExitsDone | kExitsDiffer | kExitsUsage | kExitsNotWritten | kExitsRecord},
    {"order", "work orders: create, list, status, close, edit", define_order, kNeedNothing,
     kExitsRecordRead | kExitsUntrusted},
    {"key", "the supervisor's key pair that signs locked orders: create", define_key, kNeedNothing, kExitsFile},
    {"label", "a label for a record row: serial, capcode, order, date, barcode", define_label, kNeedRecord,
     kExitsRecordRead},
};

std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool is_command(const char* word, std::span<const Command> table) {
  for (const Command& c : table)
    if (std::strcmp(word, c.name) == 0) return true;
  return false;
}

// The innermost -C given, from the top through each parsed command.
std::string dir_of(const CLI::App* app) {
  std::string dir;
  for (const CLI::App* a = app; a;) {
    if (const CLI::Option* opt = a->get_option_no_throw("-C"); opt && opt->count() > 0) dir = opt->as<std::string>();
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : a->get_subcommands())
      if (sub->parsed()) next = sub;
    a = next;
  }
  return dir;
}

// "vantiro record list" for the command that was being parsed, for the hint after an error.
std::string command_path(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* a = app; a;) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : a->get_subcommands())
      if (sub->parsed()) next = sub;
    if (next) path += " " + next->get_name();
    a = next;
  }
  return path;
}

// Edits between a and b: insertions, deletions, substitutions and swaps of
// neighbours ("raed" is one from "read"), letters compared in any case.
int edits(std::string_view a, std::string_view b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  const auto same = [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); };
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

constexpr int kNearEdits = 2;

// The innermost command being parsed: the one an error is about.
const CLI::App* innermost(const CLI::App* app) {
  for (;;) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : app->get_subcommands())
      if (sub->parsed()) next = sub;
    if (!next) return app;
    app = next;
  }
}

// "; did you mean 'list'?" for the word of names within two edits of word, else "".
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
  if (word.size() > 64) return "";
  const std::string* best = nullptr;
  int best_edits = kNearEdits + 1;
  for (const std::string& n : names)
    if (const int e = edits(word, n); e < best_edits) {
      best = &n;
      best_edits = e;
    }
  return best ? "; did you mean '" + *best + "'?" : "";
}

std::vector<std::string> command_words(const CLI::App* app) {
  std::vector<std::string> out;
  for (const CLI::App* sub : const_cast<CLI::App*>(app)->get_subcommands([](CLI::App*) { return true; }))
    out.push_back(sub->get_name());
  return out;
}

std::vector<std::string> option_words(const CLI::App* app) {
  std::vector<std::string> out;
  for (const CLI::Option* o : app->get_options()) {
    for (const std::string& n : o->get_lnames()) out.push_back("--" + n);
    for (const std::string& n : o->get_snames()) out.push_back("-" + n);
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// A number as people write it: "1", not "1.000000".
std::string plain_number(const std::string& s) {
  const size_t dot = s.find('.');
  if (dot == std::string::npos || s.find_first_not_of('0', dot + 1) != std::string::npos) return s;
  return s.substr(0, dot);
}

bool whole_number(const std::string& s) {
  size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  return i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
}

// A word with no blank in it, as the parser prints an option's or a value's name.
bool one_word(const std::string& s) {
  return !s.empty() && s.find_first_of(" \t") == std::string::npos;
}

// s split at the first `sep`: the part before into head, after into tail; false without one.
bool split_at(const std::string& s, const std::string& sep, std::string& head, std::string& tail) {
  const size_t at = s.find(sep);
  if (at == std::string::npos) return false;
  head = s.substr(0, at);
  tail = s.substr(at + sep.size());
  return true;
}

// As split_at, at the last `sep`.
bool split_at_last(const std::string& s, const std::string& sep, std::string& head, std::string& tail) {
  const size_t at = s.rfind(sep);
  if (at == std::string::npos) return false;
  head = s.substr(0, at);
  tail = s.substr(at + sep.size());
  return true;
}

// The parser's error in this program's words: what is wrong, and with which word.
// The parser's texts are matched by hand, not by <regex>, which the station need not carry.
std::string own_words(const CLI::ParseError& e, const CLI::App* top) {
  const CLI::App* app = innermost(top);
  const std::string what = one_line(e.what());
  std::string name, rest, value, tail;
  // "Could not convert: NAME = VALUE"
  if (split_at(what, "Could not convert: ", rest, tail) && rest.empty() && split_at(tail, " = ", name, value) &&
      one_word(name))
    return name + " must be a whole number, not '" + value + "'";
  // "NAME: N required TYPE... missing"
  if (split_at(what, ": ", name, rest) && one_word(name) && rest.ends_with(" missing")) {
    const size_t digits = rest.find_first_not_of("0123456789");
    const std::string req = " required ";
    if (digits > 0 && digits != std::string::npos && rest.compare(digits, req.size(), req) == 0) {
      const std::string type = rest.substr(digits + req.size());
      const std::string t = type.substr(0, type.find_first_of(": "));
      if (!t.empty()) return name + " needs a value: " + t;
    }
  }
  // "NAME: Value VALUE not in range LO to HI"
  if (split_at(what, ": Value ", name, rest) && one_word(name) && split_at_last(rest, " not in range ", value, tail)) {
    std::string lo, hi;
    if (split_at(tail, " to ", lo, hi) && one_word(lo) && one_word(hi)) {
      lo = plain_number(lo);
      hi = plain_number(hi);
      if (!whole_number(value)) return name + " must be a whole number, not '" + value + "'";
      // An upper bound past any count a line reaches is no bound to tell.
      if (hi.size() > 9) return name + " must be " + lo + " or more, not " + value;
      return name + " must be from " + lo + " to " + hi + ", not " + value;
    }
  }
  // "NAME: VALUE not in {A,B,C}"
  if (split_at(what, ": ", name, rest) && one_word(name) && rest.ends_with("}") &&
      split_at_last(rest, " not in {", value, tail)) {
    std::string choices = tail.substr(0, tail.size() - 1);
    for (char& c : choices)
      if (c == ',') c = '/';
    return name + " must be one of " + choices + ", not '" + value + "'";
  }
  std::string other;
  if (split_at(what, " excludes ", name, other) && one_word(name) && one_word(other))
    return name + " and " + other + " cannot be given together";
  if (split_at(what, " requires ", name, other) && one_word(name) && one_word(other))
    return name + " needs " + other + " as well";
  if (what.ends_with(" is required")) {
    name = what.substr(0, what.size() - std::string(" is required").size());
    if (one_word(name)) {
      if (const CLI::Option* o = app->get_option_no_throw(name); o && o->get_positional())
        return "missing " + o->get_type_name() + ": " + o->get_description();
      return name + " is missing";
    }
  }
  // A word left over: an unknown option, or a mistyped command word one level down.
  std::vector<std::string> extra = app->remaining();
  for (const char* lead : {"The following argument was not expected: ", "The following arguments were not expected: "})
    if (extra.empty() && split_at(what, lead, rest, tail) && rest.empty() && !tail.empty())
      extra.push_back(tail.substr(0, tail.find(' ')));
  if (extra.empty() && app != top) extra = top->remaining();
  const std::vector<std::string> subs = command_words(app);
  if (!extra.empty()) {
    const std::string& w = extra.front();
    if (!w.empty() && w[0] == '-') return "unknown option " + w + did_you_mean(w, option_words(app));
    if (!subs.empty()) return "unknown command '" + w + "'" + did_you_mean(w, subs);
    return "unexpected word '" + w + "'";
  }
  if (what == "A subcommand is required") return "a command is needed: " + joined(subs);
  std::string t = what;
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// Data that never reached stdout (a full disk, a closed pipe) is an output not
// written: exit 3, unless a transfer's result, an interrupt or a usage error
// already says more.
int check_stdout(int code) {
  errno = 0;
  const bool failed = std::ferror(stdout) != 0;
  const bool unflushed = std::fflush(stdout) != 0;
  const int flush_errno = errno;
  const bool unclosed = std::fclose(stdout) != 0;
  if (!failed && !unflushed && !unclosed) return code;
  const int why = unflushed ? flush_errno : errno;
  diag(std::string("standard output: ") + (why ? std::strerror(why) : "not written"));
  return code == kExitOk || code == kExitDiffer || code == kExitRecord ? kExitNotWritten : code;
}

// Parses argv against app, whose commands are runners, and runs the one parsed: the set-up every
// command shares (the -C folder, the settings, a closed pipe as an error) is done here once, then
// the set-up the parsed command declares.
int parse_and_run(CLI::App& app, int argc, char** argv, const std::vector<Added>& commands, Setup& setup) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help and --version, on stdout, which may not take them either
      platform::ignore_write_signals();
      // Through stdio in one piece, so that its failure comes back with its reason.
      std::ostringstream text;
      const int code = app.exit(e, text, text);
      const std::string t = text.str();
      std::fwrite(t.data(), 1, t.size(), stdout);
      return check_stdout(code);
    }
    std::fprintf(stderr, "vantiro: %s (see %s --help)\n", platform::printable(own_words(e, &app)).c_str(),
                 platform::printable(command_path(&app)).c_str());
    return kExitUsage;
  }

  if (const std::string dir = dir_of(&app); !dir.empty() && chdir(dir.c_str()) != 0) {
    diag("-C " + dir + ": " + std::strerror(errno));
    return kExitUsage;
  }
  image::fileini_load();
  platform::ignore_write_signals();  // a closed pipe on stdout is an error to report, not the end
  return check_stdout(dispatch(commands, setup));
}

}  // namespace

const char* near_command(const char* word, std::span<const Command> more) {
  if (!word || !*word || std::strlen(word) > 64) return nullptr;
  const char* best = nullptr;
  int best_edits = kNearEdits + 1;
  for (std::span<const Command> table : {std::span<const Command>(kCommands), more})
    for (const Command& c : table)
      if (const int e = edits(word, c.name); e < best_edits) {
        best = c.name;
        best_edits = e;
      }
  return best;
}

bool wants_headless(int argc, char** argv, std::span<const Command> more) {
  if (argc < 2 || !argv[1]) return false;
  if (argv[1][0] == '-') return true;
  return is_command(argv[1], kCommands) || is_command(argv[1], more);
}

int run(int argc, char** argv, const platform::Context& context, std::span<const Command> more) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "vantiro";
  image::set_file_name(program);
  Setup setup;
  setup.context = context;
  setup.context.program = program;
  CLI::App app{"Reads, writes and inspects FLEX pagers and their image files without the form.", "vantiro"};
  app.set_version_flag("--version", std::string("vantiro ") + VANTIRO_VERSION, "print the version and exit");
  app.require_subcommand(1);
  app.footer(exit_codes_text(kExitsAll));
  add_dir(&app);
  std::vector<Added> commands = add_commands(&app, kCommands, setup);
  for (Added& c : add_commands(&app, more, setup)) commands.push_back(std::move(c));
  return parse_and_run(app, argc, argv, commands, setup);
}

int run_helper(int argc, char** argv, const platform::Context& context, const char* name,
               Runner (*define)(CLI::App*, Setup&), unsigned needs) {
  const Command* listed = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [name](const Command& c) { return std::strcmp(c.name, name) == 0; });
  const Command command{name, listed != std::end(kCommands) ? listed->help : "", define, needs,
                        listed != std::end(kCommands) ? listed->exits : kExitsAll};
  std::string program = argc > 0 && argv[0] ? argv[0] : "vantiro";
  // Started by hand rather than by the station, the helper still names its files as the station does.
  if (const std::string own = kHelperPrefix + std::string(command.name);
      program.size() >= own.size() && program.compare(program.size() - own.size(), own.size(), own) == 0)
    program.erase(program.size() - own.size() + std::strlen("vantiro"));
  image::set_file_name(program.c_str());
  Setup setup;
  setup.context = context;
  setup.context.program = program;
  CLI::App app{command.help, std::string("vantiro ") + command.name};
  app.footer(exit_codes_text(command.exits));
  add_dir(&app);
  const std::vector<Added> commands = {{&app, command.define(&app, setup), command.needs}};
  return parse_and_run(app, argc, argv, commands, setup);
}

}  // namespace vantiro::cli
