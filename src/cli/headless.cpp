// headless.cpp: arguments to a command, with CLI11.
//
// Every parse error is exit 2 with one line on stderr; --help (on the top
// level and on each command) goes to stdout with exit 0. The options every
// transfer takes are repeated on each command, so that each command's --help
// shows all it accepts.
#include "cli/headless.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/order_commands.h"
#include "cli/progress.h"
#include "image/settings_file.h"
#include "image/program_name.h"

namespace vantiro::cli {

const char* const kExitCodes =
    "Exit codes:\n"
    "  0       done; diff: no difference\n"
    "  1       diff: the images differ\n"
    "  2       usage: bad command, option, argument or JSON value, or an input file that cannot be read\n"
    "  3       an output file could not be written; the old one stays whole\n"
    "  4       record: the transfer's entry could not be stored (it waits in the spool, or is lost),\n"
    "          the guard could not claim (write --step sent nothing), or the record cannot be read\n"
    "  5       order complete (its quantity or range is done) or closed: nothing more is sent\n"
    "  11..15  transfer result 1..5: no connection (or the port cannot be opened), no acknowledge,\n"
    "          no received data, checksum error, data error (the verify found a difference)\n"
    "  130     interrupted\n"
    "When more than one applies, the transfer's code wins, then 3, then 4.\n";

namespace {

constexpr const char* kCommands[] = {"read", "write", "version", "show", "diff", "apply", "ports", "record", "gang", "order", "label"};

struct Parsed {
  Options o;
  std::string dir;
};

void add_dir(CLI::App* a, Parsed& p) { a->add_option("-C", p.dir, "run in DIR: its settings file and images")->type_name("DIR"); }

void add_json(CLI::App* a, Parsed& p) { a->add_flag("--json", p.o.json, "one JSON object on stdout"); }

void add_link(CLI::App* a, Parsed& p) {
  add_dir(a, p);
  a->add_option("-p,--port", p.o.port, "device path, COM1..COM9 (VANTIRO_COMn), or usb:VID:PID[:SERIAL]; default $C")
      ->type_name("PORT");
  a->add_option("-d,--delay", p.o.delay, "pacing unit in ms; default $D, else 50")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  a->add_option("--trace", p.o.trace, "append every event of the line to FILE (also VANTIRO_TRACE)")->type_name("FILE");
  a->add_flag("-q,--quiet", p.o.quiet, "no progress");
  a->add_option("--progress", p.o.progress, "progress on stderr: text (default) or json lines")
      ->type_name("MODE")
      ->check(CLI::IsMember({"text", "json"}));
  add_json(a, p);
}

std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

bool wants_headless(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return false;
  if (argv[1][0] == '-') return true;
  for (const char* c : kCommands)
    if (std::strcmp(argv[1], c) == 0) return true;
  return false;
}

int run(int argc, char** argv) {
  image::set_file_name(argc > 0 && argv[0] ? argv[0] : "");
  Parsed p;
  CLI::App app{"Reads, writes and inspects FLEX pagers and their image files without the form.", "vantiro"};
  app.set_version_flag("--version", std::string("vantiro ") + VANTIRO_VERSION, "print the version and exit");
  app.require_subcommand(1);
  app.footer(kExitCodes);
  add_dir(&app, p);

  CLI::App* read = app.add_subcommand("read", "read the pager; the image to FILE (atomically) or stdout");
  add_link(read, p);
  read->add_option("-o,--output", p.o.output, "image file to write; - for stdout")->type_name("FILE");

  CLI::App* write = app.add_subcommand("write", "write FILE to the pager with the read-back verify");
  add_link(write, p);
  write->add_option("file", p.o.file, "image file")->required()->type_name("FILE");
  write->add_flag("--step", p.o.step, "claim the serial number and slot-0 capcode in the record first (VANTIRO_GUARD), stepping past "
                "used ones; after a good write step them ($S, $I, $R) and save FILE");
  // The gang's workers are its factory writes; the flag is theirs, not a user's, so --help leaves it out.
  write->add_flag("--factory", p.o.factory, "record the write in factory mode")->group("");

  CLI::App* version = app.add_subcommand("version", "the pager's version text");
  add_link(version, p);

  CLI::App* show = app.add_subcommand("show", "every field of an image (default: the program's .wri here)");
  add_dir(show, p);
  add_json(show, p);
  show->add_option("file", p.o.file, "image file, or - for stdin")->type_name("FILE");

  CLI::App* diff = app.add_subcommand("diff", "the fields that differ between two images; exit 1 if any");
  add_dir(diff, p);
  add_json(diff, p);
  diff->add_option("a", p.o.file, "first image file")->required()->type_name("A");
  diff->add_option("b", p.o.other, "second image file")->required()->type_name("B");

  CLI::App* apply = app.add_subcommand("apply", "set the fields of a JSON object (the keys of show --json) in FILE");
  add_dir(apply, p);
  add_json(apply, p);
  apply->add_option("file", p.o.file, "image file, saved atomically")->required()->type_name("FILE");
  apply->add_option("json", p.o.other, "the JSON object, or - (the default) for stdin")->type_name("JSON");

  CLI::App* ports = app.add_subcommand("ports", "every serial device and whether it can be opened now");
  add_dir(ports, p);
  add_json(ports, p);

  // The gang is a full-screen front end of its own that main runs first; it stands here for --help.
  CLI::App* gang = app.add_subcommand("gang", "program pagers on many ports at once, full screen (vantiro gang --help)");
  gang->allow_extras();

  CLI::App* rec = app.add_subcommand("record", "the production record: list, summary, image");
  rec->require_subcommand(1);
  add_dir(rec, p);
  CLI::App* rec_list = rec->add_subcommand("list", "record rows, newest last (text, --json array or --csv)");
  add_dir(rec_list, p);
  rec_list->add_option("--last", p.o.last, "only the newest N rows")->type_name("N")->check(CLI::PositiveNumber);
  rec_list->add_option("--since", p.o.since, "only rows at or after this UTC time, e.g. 2024-05-01T08:00Z")
      ->type_name("ISO");
  rec_list->add_option("--serial", p.o.serial, "only rows with this serial number, e.g. 00042")->type_name("S");
  CLI::Option* as_json = rec_list->add_flag("--json", p.o.json, "one JSON array of row objects");
  rec_list->add_flag("--csv", p.o.csv, "CSV with a header row of the JSON keys")->excludes(as_json);
  CLI::App* rec_summary =
      rec->add_subcommand("summary", "per station and in total: attempts, PASS, FAIL by result, yield, pagers/h; duplicates");
  add_dir(rec_summary, p);
  rec_summary->add_option("--since", p.o.since, "only writes at or after this UTC time")->type_name("ISO");
  CLI::App* rec_image = rec->add_subcommand("image", "the image a record holds (received, else sent) as an image file");
  add_dir(rec_image, p);
  rec_image->add_option("id", p.o.id, "record id (record list shows it)")->required()->type_name("ID");
  rec_image->add_option("-o,--output", p.o.output, "image file to write atomically; - (the default) for stdout")
      ->type_name("FILE");

  OrderArgs orders;
  add_order_commands(&app, &p.dir, &orders);

  for (CLI::App* sub : app.get_subcommands({})) sub->footer(kExitCodes);
  for (CLI::App* sub : rec->get_subcommands({})) sub->footer(kExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help and --version, on stdout
    // An unknown word says more than the missing command it left behind.
    const std::vector<std::string> extra = app.remaining();
    const std::string why = extra.empty() ? one_line(e.what()) : "unknown option or command: " + extra.front();
    std::fprintf(stderr, "vantiro: %s (see vantiro --help)\n", why.c_str());
    return kExitUsage;
  }

  set_progress_mode(p.o.quiet ? ProgressMode::quiet
                              : p.o.progress == "json" ? ProgressMode::json : ProgressMode::text);
  if (!p.dir.empty() && chdir(p.dir.c_str()) != 0) {
    diag("-C " + p.dir + ": " + std::strerror(errno));
    return kExitUsage;
  }
  image::fileini_load();

  if (const int rc = run_order_commands(orders); rc >= 0) return rc;
  if (read->parsed()) return read_command(p.o);
  if (write->parsed()) return write_command(p.o);
  if (version->parsed()) return version_command(p.o);
  if (show->parsed()) return show_command(p.o);
  if (diff->parsed()) return diff_command(p.o);
  if (apply->parsed()) return apply_command(p.o);
  if (rec_list->parsed()) return record_list_command(p.o);
  if (rec_summary->parsed()) return record_summary_command(p.o);
  if (rec_image->parsed()) return record_image_command(p.o);
  if (gang->parsed()) {
    diag("gang: needs the station's full screen; run it as vantiro gang");
    return kExitUsage;
  }
  return ports_command(p.o);
}

}  // namespace vantiro::cli
