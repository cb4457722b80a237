// file_commands.cpp: show, diff, apply and ports; nothing here touches a pager.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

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

Image current_image() {
  Image img{};
  for (int i = 0; i < image::kImageBytes; ++i) img[i] = image::data_wri[i] & 0xFF;
  return img;
}

// The $R letters when a settings file stands in the folder, else none.
bool rule_letters(char out[7]) {
  const std::string ini = std::string(image::file_name) + ".ini";
  if (access(ini.c_str(), F_OK) != 0) return false;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<char>(settings::rules[i] & 0xFF);
  out[6] = 0;
  return true;
}

bool load(const std::string& path, Image* img) {
  std::string why;
  if (!load_image_file(path, &why)) {
    diag(why);
    return false;
  }
  *img = current_image();
  return true;
}

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A device's own strings (a USB serial number) may hold anything; no control reaches the terminal.
std::string printable(const std::string& s) {
  if (s.empty()) return "-";
  return platform::printable(s);
}

}  // namespace

std::string errno_text() { return errno ? std::strerror(errno) : "not written"; }

std::string save_fault_text() {
  return image::file_fault.code != image::FileCode::ok ? image::file_reason(image::file_fault) : "not written";
}

std::string default_image_file() { return std::string(image::file_name) + ".wri"; }

bool load_image_file(const std::string& path, std::string* why) {
  image::reset();
  if (path == "-") {
    image::wri_read(stdin);
    return true;
  }
  image::clear_file_fault();
  if (image::wri_load(path.c_str()) != 0) {
    const char* reason = image::file_fault.code != image::FileCode::ok ? image::file_reason(image::file_fault)
                                                                        : std::strerror(ENOENT);
    *why = "cannot read " + path + ": " + reason;
    return false;
  }
  return true;
}

int save_image_file(const std::string& path) {
  errno = 0;
  if (image::wri_save(path.c_str()) == 0) return kExitOk;
  diag("cannot write " + path + ": " + save_fault_text() + "; the old file is unchanged");
  return kExitNotWritten;
}

int show_command(const ShowOptions& o) {
  Image img;
  if (!load(o.file.empty() ? default_image_file() : o.file, &img)) return kExitUsage;
  char rules[7];
  const char* r = rule_letters(rules) ? rules : nullptr;
  // The letters a read would derive, beside the settings file's: the capcodes step by the file's.
  capcode::capcode_convert();
  const std::string derived = job::derived_rules();
  if (o.json) {
    nlohmann::ordered_json j = image_json(img, r);
    j.erase("format");
    j["rules_derived"] = derived;
    j["format"] = 1;
    out(json_line(j));
  } else {
    out(image_text(img, r));
    out("\nRule letters   : " + derived + " derived from the image, " +
        (r ? job::rule_letters(settings::rules) + " in " + image::file_name + ".ini" : "no settings file") + "\n");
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
  return d.empty() ? kExitOk : kExitDiffer;
}

int apply_command(const ApplyOptions& o) {
  Image img;
  if (!load(o.file, &img)) return kExitUsage;
  std::string text = o.object;
  if (text.empty() || text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), {});
  const Image before = img;
  const ApplyResult r = image_apply_text(img, text);
  if (r.code != ApplyCode::ok) {
    diag(r.key.empty() ? r.reason : r.key + ": " + r.reason);
    return kExitUsage;
  }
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
  for (const p::PortInfo& i : ports) {
    std::string line = printable(i.path);
    line += "  " + printable(i.by_id);
    line += "  " + printable(i.driver);
    line += "  " + (i.vid.empty() ? std::string("-") : printable(i.vid + ":" + i.pid));
    line += "  " + printable(i.serial);
    line += "  " + std::string(p::access_text(i.access));
    if (i.access == p::PortAccess::denied)
      line += " (group " + printable(i.detail) + "; sudo usermod -aG " + printable(i.detail) +
              " \"$USER\", then log in again)";
    if (i.access == p::PortAccess::error) line += " (" + printable(i.detail) + ")";
    out(line + "\n");
  }
  return kExitOk;
}

}  // namespace vantiro::cli
