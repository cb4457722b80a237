// commands.h: the headless commands, one procedure each, and what they share.
//
// Each command returns its exit code (see exit_codes_text). Data go to stdout,
// diagnostics through diag() to stderr. Paths are taken as given, after -C.
//
//   read_command / write_command / version_command   a transfer with the pager
//   show_command / diff_command / apply_command      images in files
//   ports_command    the serial devices under roots
//   record_list_command / record_summary_command / record_image_command   the production record
//   record_history_command   every row of one pager or identity, oldest first
//   record_export_command    each pager as it stands now, for the paging terminal (cli/handover.h)
//   record_retire_command   a pager that has gone: its capcodes released, its serial number spent for ever
#pragma once
#include <string>

#include "cli/headless.h"
#include "job/exit_codes.h"
#include "platform/serial_ports.h"

namespace vantiro::cli {

// The exit codes are the table the gang reads its workers' ends by.
using namespace job::exit_codes;

// --help's table of the exit codes is made from job::kExitMeanings: exit_codes_text (cli/headless.h).

// What each command takes, one struct each. A field is documented by the
// option that sets it.

// read, write and version: a transfer with the pager.
struct TransferOptions {
  // -p, -d and --trace are the Setup's (cli/headless.h): the dispatcher sets the line up from them.
  bool json = false;           // --json: one object on stdout
  bool quiet = false;          // -q
  std::string progress;        // --progress=json|text
  std::string output = "-";    // read -o
  std::string file;            // write: the image file
  bool step = false;           // write --step
  bool factory = false;        // write --factory: a gang's worker, recorded in factory mode
  bool jobs = false;           // write --jobs: a gang's worker, one write per line of stdin (write_jobs)
  std::string operator_name;   // write --operator NAME: the operator a gang's worker is given, over the context's
  std::string order;           // write --step --order NAME: the work order's run
  bool refuse_duplicates = false;  // write --refuse-duplicates: an identity on a PASS row sends nothing (exit 4)
  std::string unless_same;     // write --unless-same=SERIAL:CAPCODE: read first, write nothing into that pager
  bool after_swap = false;     // write --after-swap: first wait until the pager is gone and another answers
  bool loop = false;           // write --step --loop: pager after pager, each once the last is swapped
  bool rework = false;         // write --step --rework: write a pager the record knows again, keeping its identity
  bool reassign = false;       // write --step --rework --reassign: keep the serial, give the next capcode, release the old
  bool dry_run = false;        // write --dry-run: read the pager and print what the write would change
};

struct ShowOptions {
  std::string file;            // "" = the program's .wri here; "-" = stdin
  bool json = false;
  bool labels = false;         // --labels: JSON with each option's text as the form shows it
};

struct DiffOptions {
  std::string a, b;            // the two image files
  bool json = false;
};

struct ApplyOptions {
  std::string file;            // the image file, saved atomically
  std::string object = "-";    // the JSON object's text, or "-" for stdin
  bool json = false;
};

struct PortsOptions {
  bool json = false;
};

struct RecordListOptions {
  int last = 0;                // --last N; 0 = every row
  std::string since;           // --since ISO
  std::string serial;          // --serial S
  bool json = false;
  bool csv = false;
  bool tsv = false;            // --csv's columns, tab-separated
};

struct RecordSummaryOptions {
  std::string since;           // --since ISO
  std::string order;           // --order NAME
  std::string operator_name;   // --operator NAME
  bool json = false;           // --json: one object
};

struct RecordHistoryOptions {
  std::string serial;          // SERIAL
  long long capcode = -1;      // --capcode N; -1 = not given
  bool json = false;           // --json: one array of row objects
};

struct RecordExportOptions {
  std::string order;           // --order NAME
  std::string customer;        // --customer TEXT
  std::string since;           // --since ISO
  std::string format = "csv";  // --format csv|tsv|json
};

struct RecordRetireOptions {
  std::string serial;          // the pager's serial number
  std::string reason;          // --reason TEXT: scrapped, lost, returned to the maker
};

struct RecordImageOptions {
  long long id = 0;            // the record's id
  std::string output = "-";    // -o FILE; "-" = stdout
};

int read_command(const TransferOptions& o, Setup& s);
int write_command(const TransferOptions& o, Setup& s);
// A gang's worker: write_command once per job line on stdin (job/worker_protocol.h), each followed by
// its end line; kExitOk at the end of stdin.
int write_jobs(const TransferOptions& base, Setup& s);
int version_command(const TransferOptions& o, Setup& s);
int show_command(const ShowOptions& o);
int diff_command(const DiffOptions& o);
int apply_command(const ApplyOptions& o);
int ports_command(const PortsOptions& o, const platform::PortRoots& roots = {});
int record_list_command(const RecordListOptions& o);
int record_summary_command(const RecordSummaryOptions& o);
int record_image_command(const RecordImageOptions& o);
int record_reindex_command();  // the running tallies counted again from the rows
int record_history_command(const RecordHistoryOptions& o);
int record_export_command(const RecordExportOptions& o);
int record_retire_command(const RecordRetireOptions& o, const std::string& operator_name);

// An image file into data_wri (all zero first); "-" is stdin, which must hold a whole image file
// (eight lines of sixteen bytes). False, with the reason in *why, when unreadable or not whole.
bool load_image_file(const std::string& path, std::string* why);
// data_wri into path, atomically: kExitOk, or kExitNotWritten after saying why (the old file kept).
int save_image_file(const std::string& path);
bool file_exists(const std::string& path);      // something stands at path (a link too)
std::string unchanged_note(bool existed);       // "; the old file is unchanged" when there was one, else 
std::string default_image_file();   // "<program>.wri" in the current folder
std::string errno_text();           // strerror(errno), or "not written" when errno is 0
std::string save_fault_text();      // why the latest save failed, from image::file_fault

}  // namespace vantiro::cli
