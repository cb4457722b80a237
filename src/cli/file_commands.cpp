// file_commands.cpp: show, diff, apply and ports; nothing here touches a pager.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/image_json.h"
#include "cli/progress.h"
#include "capcode/capcode.h"
#include "job/checks.h"
#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/program_name.h"
#include "image/settings_file.h"
#include "platform/serial_ports.h"
#include "platform/text.h"

namespace vantiro::cli {

namespace p = platform;

namespace {

// Shows, compares and edits pager images held in files or read from stdin, and lists the serial
// devices. Images pass through one shared buffer, image::data_wri: load_image_file resets and
// fills it, load copies it into a local Image, and apply copies the edited image back before
// save_image_file writes it out. The next load overwrites that buffer, so a command that needs two
// images keeps its own copies. Results go to stdout through out, reasons for a failure through
// diag, and each command returns its exit code.
Image current_image() {
  Image img{};
  for (int i = 0; i < image::kImageBytes; ++i) img[i] = image::data_wri[i] & 0xFF;
  return img;
}

// The $R letters when a settings file stands in the folder, else none.
bool rule_letters(char out[7]) {
  const std::string ini = std::string(image::file_name) + ".ini";
  if (access(ini.c_str(), F_OK) != 0) return false;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<char>(settings::current.rules[i] & 0xFF);
  out[6] = 0;
  return true;
}

// On failure the reason has already gone to diag and *img is untouched, so a caller only has to
// return its exit code.
bool load(const std::string& path, Image* img) {
  std::string why;
  if (!load_image_file(path, &why)) {
    diag(why);
    return false;
  }
  *img = current_image();
  return true;
}

// A short write is not reported here: it leaves stdout's error flag set, which check_stdout in
// headless.cpp turns into an exit code at the end.
void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A device's own strings (a USB serial number) may hold anything; no control reaches the terminal.
std::string printable(const std::string& s) {
  if (s.empty()) return "-";
  return platform::printable(s);
}

}  // namespace

// Reads errno as it stands, so call it before another library call can change it.
std::string errno_text() { return errno ? std::strerror(errno) : "not written"; }

std::string save_fault_text() {
  return image::file_fault.code != image::FileCode::ok ? image::file_reason(image::file_fault) : "not written";
}

std::string default_image_file() { return std::string(image::file_name) + ".wri"; }

namespace {

constexpr size_t kMostStdin = 64 * 1024;  // far more than an image file; a stream beyond it is no image

bool load_stdin(std::string* why) {
  std::string text;
  char buf[4096];
  // The size is tested after each read, so memory stays bounded: sixteen full chunks make 65536
  // bytes, a seventeenth is still appended (69632), and the next one ends the loop. Only input
  // already over the limit loses a chunk, and that is refused below.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0 && text.size() <= kMostStdin;) text.append(buf, n);
  // fread returns 0 for an error as well as at the end of input; without this test a broken read
  // would pass for a short file.
  if (std::ferror(stdin)) {
    *why = "cannot read standard input: " + errno_text();
    return false;
  }
  if (text.size() > kMostStdin) {
    *why = "standard input: not an image file: more than " + std::to_string(kMostStdin) + " bytes";
    return false;
  }
  // A file on disk may have been edited by hand and loads leniently; a stream on stdin has no file
  // to look at afterwards, so only a whole image file is taken from it.
  if (const std::string bad = image::wri_whole(text); !bad.empty()) {
    *why = "standard input: " + bad;
    return false;
  }
  // The stream reads straight from text's buffer, so text must neither change nor go away before
  // fclose.
  std::FILE* in = ::fmemopen(text.data(), text.size(), "r");
  if (!in) {
    *why = "standard input: " + errno_text();
    return false;
  }
  image::wri_read(in);
  std::fclose(in);
  return true;
}

}  // namespace

bool load_image_file(const std::string& path, std::string* why) {
  // The reset comes before either source is read, so nothing of an earlier image can remain in
  // this one, as when diff loads its second file. A failed load therefore loses the earlier image
  // too.
  image::reset();
  if (path == "-") return load_stdin(why);
  // Cleared so that a fault left by an earlier call is not given as the reason for this one. If
  // wri_load fails without setting a fault, the text for ENOENT is used.
  image::clear_file_fault();
  if (image::wri_load(path.c_str()) != 0) {
    const char* reason = image::file_fault.code != image::FileCode::ok ? image::file_reason(image::file_fault)
                                                                        : std::strerror(ENOENT);
    *why = "cannot read " + path + ": " + reason;
    return false;
  }
  return true;
}

std::string unchanged_note(bool existed) { return existed ? "; the old file is unchanged" : ""; }

// lstat does not follow links, so a link whose target is gone still counts. A failure of any kind,
// such as a folder that may not be searched, gives false.
bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int save_image_file(const std::string& path) {
  errno = 0;
  // Asked before the save, because the note on failure is about the file that stood there
  // beforehand.
  const bool existed = file_exists(path);
  if (image::wri_save(path.c_str()) == 0) return kExitOk;
  diag("cannot write " + path + ": " + save_fault_text() + unchanged_note(existed));
  return kExitNotWritten;
}

int show_command(const ShowOptions& o) {
  Image img;
  if (!load(o.file.empty() ? default_image_file() : o.file, &img)) return kExitUsage;
  char rules[7];
  const char* r = rule_letters(rules) ? rules : nullptr;
  // The letters a read would derive, beside the settings file's: the capcodes step by the file's.
  capcode::capcode_convert();
  // Takes no image, so it works from shared state: the load and capcode_convert must both come
  // first.
  const std::string derived = job::derived_rules();
  if (o.json || o.labels) {
    nlohmann::ordered_json j = image_json(img, r);
    // ordered_json keeps the order of insertion, and assigning to an existing key leaves it in
    // place; erasing format and adding it again puts it last.
    j.erase("format");
    j["rules_derived"] = derived;
    if (o.labels) j["labels"] = option_labels(img);
    j["format"] = 1;
    out(json_line(j));
  } else {
    out(image_text(img, r));
    out("\nRule letters   : " + derived + " derived from the image, " +
        (r ? job::rule_letters(settings::current.rules) + " in " + image::file_name + ".ini" : "no settings file") + "\n");
  }
  return kExitOk;
}

int diff_command(const DiffOptions& o) {
  Image a, b;
  if (!load(o.a, &a) || !load(o.b, &b)) return kExitUsage;
  const std::vector<FieldChange> d = image_diff(a, b);
  if (o.json) {
    out(json_line(diff_json(d)));
  } else {
    for (const FieldChange& c : d) out(diff_line(c) + "\n");
  }
  // The code tells whether the images differ in the text form and the JSON form alike.
  return d.empty() ? kExitOk : kExitDiffer;
}

int apply_command(const ApplyOptions& o) {
  // Refused before loading, since load would accept - and use up the stdin that the JSON object
  // may come from.
  if (o.file == "-") {
    diag("apply saves FILE back: give a file, not - (standard input)");
    return kExitUsage;
  }
  Image img;
  if (!load(o.file, &img)) return kExitUsage;
  std::string text = o.object;
  if (text.empty() || text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
  // image_apply_text edits img in place, so the changes can be listed only against a copy taken
  // first.
  const Image before = img;
  const ApplyResult r = image_apply_text(img, text);
  if (r.code != ApplyCode::ok) {
    diag(r.key.empty() ? r.reason : r.key + ": " + r.reason);
    return kExitUsage;
  }
  // save_image_file writes data_wri, not img; without this copy the file would be saved with its
  // old fields. A refused object returns above, before the buffer or the file is touched.
  for (int i = 0; i < image::kImageBytes; ++i) image::data_wri[i] = img[i];
  if (const int code = save_image_file(o.file); code != kExitOk) return code;
  if (o.json) {
    nlohmann::ordered_json j;
    j["format"] = 1;
    j["command"] = "apply";
    j["file"] = o.file;
    j["changes"] = diff_json(image_diff(before, img));
    out(json_line(j));
  }
  return kExitOk;
}

int ports_command(const PortsOptions& o, const p::PortRoots& roots) {
  const std::vector<p::PortInfo> ports = p::list_ports(roots);
  if (o.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const p::PortInfo& i : ports) {
      nlohmann::ordered_json j;
      j["path"] = i.path;
      j["by_id"] = i.by_id;
      j["driver"] = i.driver;
      j["vid"] = i.vid;
      j["pid"] = i.pid;
      j["serial"] = i.serial;
      j["access"] = p::access_text(i.access);
      // detail means different things by access: the group to join when denied, the reason when
      // error.
      if (i.access == p::PortAccess::denied) j["group"] = i.detail;
      if (i.access == p::PortAccess::error) j["reason"] = i.detail;
      list.push_back(j);
    }
    nlohmann::ordered_json j;
    j["format"] = 1;
    j["ports"] = list;
    out(json_line(j));
    return kExitOk;
  }
  // Columns as wide as their widest entry, under a head row naming them.
  std::vector<std::array<std::string, 6>> rows = {{"path", "by-id", "driver", "usb", "serial", "access"}};
  for (const p::PortInfo& i : ports) {
    std::string access = p::access_text(i.access);
    if (i.access == p::PortAccess::denied)
      access += " (group " + printable(i.detail) + "; sudo usermod -aG " + printable(i.detail) +
                " \"$USER\", then log in again)";
    if (i.access == p::PortAccess::error) access += " (" + printable(i.detail) + ")";
    rows.push_back({printable(i.path), printable(i.by_id), printable(i.driver),
                    i.vid.empty() ? std::string("-") : printable(i.vid + ":" + i.pid), printable(i.serial), access});
  }
  // Only the head row is there, so no device was found: nothing is printed, and that is no error.
  if (rows.size() == 1) return kExitOk;
  std::array<size_t, 6> width{};
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      // Pads to the widest entry plus two blanks: beside a 12-character path, the heading path
      // gets 12 - 4 + 2 = 10. The last column is not padded, so no line ends in blanks.
      if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 2, ' ');
    }
    out(line + "\n");
  }
  return kExitOk;
}

}  // namespace vantiro::cli
