// serial_ports.cpp: serial devices from sysfs, their by-id names, and whether they open now.
//
// A tty is a serial device when /sys/class/tty/NAME has a "device" link; the
// virtual consoles and pseudo-terminals have none. A legacy UART slot with no
// chip behind it (type 0) is left out, as every PC lists 4 to 32 of them. USB
// details come from the nearest ancestor of the device that has idVendor.
#include "platform/serial_ports.h"

#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vantiro::platform {

namespace fs = std::filesystem;

namespace {

std::string first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string real(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? std::string() : r.string();
}

// Walks up from the device until a folder names a USB vendor, staying inside the sysfs root.
void usb_details(const fs::path& device, const std::string& sys_root, PortInfo& info) {
  std::string at = real(device);
  while (!at.empty() && at.size() > sys_root.size() && at.compare(0, sys_root.size(), sys_root) == 0) {
    if (fs::exists(fs::path(at) / "idVendor")) {
      info.vid = lower(first_line(fs::path(at) / "idVendor"));
      info.pid = lower(first_line(fs::path(at) / "idProduct"));
      info.serial = first_line(fs::path(at) / "serial");
      return;
    }
    at = fs::path(at).parent_path().string();
  }
}

void check_access(PortInfo& info) {
  int fd = ::open(info.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM) {
      info.access = PortAccess::denied;
      struct stat st {};
      if (::stat(info.path.c_str(), &st) == 0) {
        if (const group* g = ::getgrgid(st.st_gid)) info.detail = g->gr_name;
        else info.detail = std::to_string(st.st_gid);
      }
    } else if (err == EBUSY) {
      info.access = PortAccess::busy;  // held under TIOCEXCL
    } else {
      info.access = PortAccess::error;
      info.detail = std::strerror(err);
    }
    return;
  }
  // The station's own lock: another station (or a gang worker) holds the port.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    info.access = errno == EWOULDBLOCK ? PortAccess::busy : PortAccess::error;
    if (info.access == PortAccess::error) info.detail = std::strerror(errno);
  } else {
    ::flock(fd, LOCK_UN);
    info.access = PortAccess::ok;
  }
  ::close(fd);
}

bool is_hex(const std::string& s) {
  if (s.empty() || s.size() > 4) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string four_hex(const std::string& s) { return std::string(4 - s.size(), '0') + lower(s); }

}  // namespace

namespace {
// The machine's own names for its port numbers; set once by main, like the installed backends.
std::vector<std::string> com_names;
}  // namespace

void set_com_names(std::vector<std::string> names) { com_names = std::move(names); }

std::string com_device(int port) {
  if (port >= 0 && static_cast<size_t>(port) < com_names.size() && !com_names[static_cast<size_t>(port)].empty())
    return com_names[static_cast<size_t>(port)];
  char dev[40];
  std::snprintf(dev, sizeof dev, "/dev/ttyS%d", port);
  return dev;
}

const char* access_text(PortAccess a) {
  switch (a) {
    case PortAccess::ok: return "ok";
    case PortAccess::denied: return "permission denied";
    case PortAccess::busy: return "busy";
    case PortAccess::error: break;
  }
  return "error";
}

std::vector<PortInfo> list_ports(const PortRoots& roots) {
  std::vector<PortInfo> out;
  const fs::path tty_class = fs::path(roots.sys) / "class" / "tty";
  const std::string sys_root = real(roots.sys);
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tty_class, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());

  // by-id links, by the canonical path of the node they lead to.
  std::vector<std::pair<std::string, std::string>> by_id;
  for (const auto& e : fs::directory_iterator(fs::path(roots.dev) / "serial" / "by-id", ec))
    by_id.emplace_back(real(e.path()), e.path().string());
  std::sort(by_id.begin(), by_id.end());

  for (const std::string& name : names) {
    const fs::path entry = tty_class / name;
    if (!fs::exists(entry / "device")) continue;
    if (fs::exists(entry / "type") && first_line(entry / "type") == "0") continue;
    PortInfo info;
    info.name = name;
    info.path = (fs::path(roots.dev) / name).string();
    struct stat st {};
    if (::stat(info.path.c_str(), &st) != 0) continue;
    const std::string node = real(info.path);
    for (const auto& [target, link] : by_id)
      if (target == node) {
        info.by_id = link;
        break;
      }
    std::string drv = real(entry / "device" / "driver");
    if (!drv.empty()) info.driver = fs::path(drv).filename().string();
    usb_details(entry / "device", sys_root, info);
    check_access(info);
    out.push_back(info);
  }
  return out;
}

PortChoice resolve_port(const std::string& spec, const PortRoots& roots) {
  PortChoice c;
  if (spec.empty()) return c;
  if (spec.size() == 4 && strncasecmp(spec.c_str(), "COM", 3) == 0) {
    if (spec[3] < '1' || spec[3] > '9') return c;
    c.code = PortLookup::ok;
    c.path = com_device(spec[3] - '1');
    return c;
  }
  if (strncasecmp(spec.c_str(), "usb:", 4) != 0) {
    c.code = PortLookup::ok;
    c.path = spec;
    return c;
  }
  // usb:VID:PID[:SERIAL]; the serial number is everything after the third colon, compared exactly.
  std::vector<std::string> parts;
  const std::string rest = spec.substr(4);
  const size_t a = rest.find(':');
  if (a != std::string::npos) {
    parts.push_back(rest.substr(0, a));
    const size_t b = rest.find(':', a + 1);
    parts.push_back(rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
    if (b != std::string::npos) parts.push_back(rest.substr(b + 1));
  }
  if (parts.size() < 2 || !is_hex(parts[0]) || !is_hex(parts[1]) || (parts.size() == 3 && parts[2].empty()))
    return c;
  const std::string vid = four_hex(parts[0]), pid = four_hex(parts[1]);
  std::vector<PortInfo> usb, hits;
  for (PortInfo& p : list_ports(roots)) {
    if (p.vid.empty()) continue;
    usb.push_back(p);
    if (p.vid == vid && p.pid == pid && (parts.size() < 3 || p.serial == parts[2])) hits.push_back(p);
  }
  if (hits.size() == 1) {
    c.code = PortLookup::ok;
    c.path = hits[0].path;
  } else if (hits.empty()) {
    c.code = PortLookup::none;
    c.candidates = usb;
  } else {
    c.code = PortLookup::several;
    c.candidates = hits;
  }
  return c;
}

}  // namespace vantiro::platform
