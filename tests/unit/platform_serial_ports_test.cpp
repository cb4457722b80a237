// Port discovery and -p resolution against a fake sysfs and /dev tree, laid
// out as the kernel lays out an FTDI pair, a CDC-ACM board, a UART with a
// chip, a UART slot without one and a virtual console.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "temp_dir.h"

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using platform::PortLookup;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

void link(const fs::path& at, const fs::path& target) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

class SerialPortsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  platform::PortRoots roots;

  // A tty under device folder dev_dir (relative to sys); the device's driver as given.
  void tty(const std::string& name, const std::string& dev_dir, const std::string& driver) {
    const fs::path sys = dir.path() + "/sys";
    const fs::path node = sys / dev_dir / "tty" / name;
    fs::create_directories(node);
    link(node / "device", fs::relative(sys / dev_dir, node));
    link(sys / "class/tty" / name, fs::relative(node, sys / "class/tty"));
    fs::create_directories(sys / "bus/drivers" / driver);
    link(sys / dev_dir / "driver", fs::relative(sys / "bus/drivers" / driver, sys / dev_dir));
    put(dir.path() + "/dev/" + name, "");
  }

  void usb_device(const std::string& at, const std::string& vid, const std::string& pid, const std::string& serial) {
    const fs::path d = dir.path() + "/sys/" + at;
    put(d / "idVendor", vid);
    put(d / "idProduct", pid);
    put(d / "serial", serial);
  }

  void SetUp() override {
    roots.sys = dir.path() + "/sys";
    roots.dev = dir.path() + "/dev";
    const std::string hub = "devices/pci0000:00/usb1";
    usb_device(hub + "/1-1", "0403", "6001", "A1B2");
    tty("ttyUSB0", hub + "/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    usb_device(hub + "/1-3", "0403", "6001", "C3D4");
    tty("ttyUSB1", hub + "/1-3/1-3:1.0/ttyUSB1", "ftdi_sio");
    usb_device(hub + "/1-2", "2341", "0043", "XYZ");
    tty("ttyACM0", hub + "/1-2/1-2:1.0", "cdc_acm");
    tty("ttyS0", "devices/platform/serial8250", "serial8250");
    put(roots.sys + "/class/tty/ttyS0/type", "4");
    tty("ttyS1", "devices/platform/serial8250.1", "serial8250");
    put(roots.sys + "/class/tty/ttyS1/type", "0");
    fs::create_directories(roots.sys + "/devices/virtual/tty/tty0");
    link(roots.sys + "/class/tty/tty0", "../../devices/virtual/tty/tty0");
    put(roots.dev + "/tty0", "");
    link(roots.dev + "/serial/by-id/usb-FTDI_A1B2-if00-port0", "../../ttyUSB0");
  }
};

TEST_F(SerialPortsTest, ListsRealSerialDevicesWithTheirDetails) {
  const std::vector<platform::PortInfo> ports = platform::list_ports(roots);
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1"}));

  const platform::PortInfo& acm = ports[0];
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_EQ(acm.vid + ":" + acm.pid + ":" + acm.serial, "2341:0043:XYZ");
  EXPECT_EQ(acm.by_id, "");
  const platform::PortInfo& uart = ports[1];
  EXPECT_EQ(uart.driver, "serial8250");
  EXPECT_EQ(uart.vid, "");
  const platform::PortInfo& ftdi = ports[2];
  EXPECT_EQ(ftdi.path, roots.dev + "/ttyUSB0");
  EXPECT_EQ(ftdi.by_id, roots.dev + "/serial/by-id/usb-FTDI_A1B2-if00-port0");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.vid + ":" + ftdi.pid + ":" + ftdi.serial, "0403:6001:A1B2");
  for (const auto& p : ports) EXPECT_EQ(p.access, platform::PortAccess::ok) << p.name << " " << p.detail;
}

TEST_F(SerialPortsTest, APortHeldByAnotherStationIsBusy) {
  int fd = open((roots.dev + "/ttyUSB1").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto ports = platform::list_ports(roots);
  EXPECT_EQ(ports[3].access, platform::PortAccess::busy);
  EXPECT_STREQ(platform::access_text(ports[3].access), "busy");
  EXPECT_EQ(ports[2].access, platform::PortAccess::ok);
  close(fd);
  if (geteuid() != 0) {  // root opens everything: the refusal shows only to a user
    fs::permissions(roots.dev + "/ttyUSB0", fs::perms::none);
    const auto again = platform::list_ports(roots);
    EXPECT_EQ(again[2].access, platform::PortAccess::denied);
    EXPECT_FALSE(again[2].detail.empty());
  }
}

TEST_F(SerialPortsTest, ResolvesPortNames) {
  platform::set_com_names({"", "/dev/ttyUSB7"});
  struct Case {
    const char* spec;
    PortLookup code;
    std::string path;      // relative to the fake /dev when it starts without '/'
    size_t candidates;
  };
  const Case cases[] = {
      {"usb:0403:6001:A1B2", PortLookup::ok, "ttyUSB0", 0},
      {"usb:403:6001:C3D4", PortLookup::ok, "ttyUSB1", 0},
      {"USB:2341:0043", PortLookup::ok, "ttyACM0", 0},
      {"usb:0403:6001", PortLookup::several, "", 2},
      {"usb:0403:6001:NOPE", PortLookup::none, "", 3},
      {"usb:1234:5678", PortLookup::none, "", 3},
      {"usb:0403", PortLookup::bad_spec, "", 0},
      {"usb:zz:6001", PortLookup::bad_spec, "", 0},
      {"usb:12345:6001", PortLookup::bad_spec, "", 0},
      {"usb:0403:6001:", PortLookup::bad_spec, "", 0},
      {"com2", PortLookup::ok, "/dev/ttyUSB7", 0},
      {"COM3", PortLookup::ok, "/dev/ttyS2", 0},
      {"COM0", PortLookup::bad_spec, "", 0},
      {"/dev/serial/by-id/x", PortLookup::ok, "/dev/serial/by-id/x", 0},
      {"", PortLookup::bad_spec, "", 0},
  };
  for (const Case& c : cases) {
    const platform::PortChoice got = platform::resolve_port(c.spec, roots);
    EXPECT_EQ(got.code, c.code) << c.spec;
    const std::string want = c.path.empty() || c.path[0] == '/' ? c.path : roots.dev + "/" + c.path;
    EXPECT_EQ(got.path, want) << c.spec;
    EXPECT_EQ(got.candidates.size(), c.candidates) << c.spec;
  }
  platform::set_com_names({});
}

}  // namespace
}  // namespace vantiro
