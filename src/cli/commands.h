// commands.h: the headless commands, one procedure each, and what they share.
//
// Each command returns its exit code (see kExitCodes). Data go to stdout,
// diagnostics through diag() to stderr. Paths are taken as given, after -C.
//
//   read_command / write_command / version_command   a transfer with the pager
//   show_command / diff_command / apply_command      images in files
//   ports_command    the serial devices under roots
//   record_list_command / record_summary_command / record_image_command   the production record
#pragma once
#include <string>

#include "platform/serial_ports.h"

namespace vantiro::cli {

enum Exit : int {
  kExitOk = 0,
  kExitDiffer = 1,
  kExitUsage = 2,
  kExitNotWritten = 3,
  kExitRecord = 4,        // the production record could not store the transfer, or the guard could not claim
  kExitOrderComplete = 5, // the order's quantity or range is done, or it is closed: the run stops
  kExitTransfer = 10,     // + transfer result 1..5
  kExitInterrupted = 130,
};

// The table that --help and the README show.
extern const char* const kExitCodes;

struct Options {
  std::string port;            // -p: path, COM1..COM9 or usb:VID:PID[:SERIAL]; "" = $C
  int delay = -1;              // -d: pacing unit; -1 = $D
  std::string trace;           // --trace FILE; "" = VANTIRO_TRACE
  bool json = false;           // --json: one object on stdout
  bool quiet = false;          // -q
  std::string progress;        // --progress=json|text
  std::string output = "-";    // read -o
  std::string file;            // write, show, apply: the image file
  bool step = false;           // write --step
  bool factory = false;        // write --factory: a gang's worker, recorded in factory mode
  std::string other;           // diff: B; apply: the JSON text or "-"
  int last = 0;                // record list --last N
  std::string since;           // record list/summary --since ISO
  std::string serial;          // record list --serial S
  bool csv = false;            // record list --csv
  long long id = 0;            // record image ID
};

int read_command(const Options& o);
int write_command(const Options& o);
int version_command(const Options& o);
int show_command(const Options& o);
int diff_command(const Options& o);
int apply_command(const Options& o);
int ports_command(const Options& o, const platform::PortRoots& roots = {});
int record_list_command(const Options& o);
int record_summary_command(const Options& o);
int record_image_command(const Options& o);

// An image file into data_wri (all zero first); "-" is stdin. False, with the reason in *why, when unreadable.
bool load_image_file(const std::string& path, std::string* why);
// data_wri into path, atomically: kExitOk, or kExitNotWritten after saying why (the old file kept).
int save_image_file(const std::string& path);
std::string default_image_file();   // "<program>.wri" in the current folder
std::string errno_text();           // strerror(errno), or "not written" when errno is 0
std::string save_fault_text();      // why the latest save failed, from image::file_fault

}  // namespace vantiro::cli
