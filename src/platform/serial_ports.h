// serial_ports.h: finding the serial devices of this machine and naming the one to use.
//
// Everything comes from the file system (sysfs and /dev/serial/by-id); no
// device is ever sent a byte to find out what it is. The roots are
// parameters, so tests run against a fake tree.
//
//   com_device     the device of port n (0 = COM1): the name set_com_names gave it, else /dev/ttyS<n>
//   set_com_names  the machine's names of its ports (VANTIRO_COMn, from the Context main read), once at start-up
//   list_ports     every serial device with a node under roots.dev, by name
//   access_text    "ok", "permission denied", "busy" or "error"
//   resolve_port   a -p value (path, COM1..COM9, usb:VID:PID[:SERIAL]) to a device path
#pragma once
#include <string>
#include <vector>

namespace vantiro::platform {

struct PortRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

enum class PortAccess { ok, denied, busy, error };

struct PortInfo {
  std::string name;     // ttyUSB0
  std::string path;     // roots.dev + "/ttyUSB0"
  std::string by_id;    // its /dev/serial/by-id link, or ""
  std::string driver;   // ftdi_sio, cdc_acm, serial8250, ...
  std::string vid;      // USB vendor, 4 lower-case hex digits; "" when not a USB device
  std::string pid;      // USB product
  std::string serial;   // USB serial number, or ""
  PortAccess access = PortAccess::error;
  std::string detail;   // denied: the owning group; error: the reason
};

std::string com_device(int port);
void set_com_names(std::vector<std::string> names);  // names[n]: port n's device; "" its own
std::vector<PortInfo> list_ports(const PortRoots& roots = {});
const char* access_text(PortAccess a);

enum class PortLookup { ok, bad_spec, none, several };

struct PortChoice {
  PortLookup code = PortLookup::bad_spec;
  std::string path;                 // ok: the device to open
  std::vector<PortInfo> candidates; // none: every USB port; several: the ones that matched
};

// Opens nothing: a usb: value is matched against sysfs alone, and must match exactly one device.
PortChoice resolve_port(const std::string& spec, const PortRoots& roots = {});

}  // namespace vantiro::platform
