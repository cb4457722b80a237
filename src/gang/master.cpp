// master.cpp: the gang's master image, kept furthest on.
#include "gang/master.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/file_fault.h"
#include "image/image_file.h"
#include "image/pager_image.h"
#include "image/settings_file.h"
#include "record/record.h"

namespace vantiro::gang {

namespace {

constexpr long kSerials = 100000;

// The digit check comes first because strtol alone would accept a sign, leading blanks or trailing
// text. On false *v is untouched.
bool number(const std::string& s, long* v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *v = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

void take_identity(Master& m) {
  record::Entry e;
  record::take_identity(e);
  m.serial_no = e.serial_no;
  m.capcode = e.capcodes[0];
}

}  // namespace

bool ahead(const std::string& serial_a, const std::string& capcode_a, const std::string& serial_b,
           const std::string& capcode_b, bool by_serial) {
  // With by_serial, 00002 against 99998 gives d = 4 and is ahead; the other way round d = 99996
  // and is not. Equal serials, or ones exactly 50000 apart, are ahead in neither direction.
  long a = 0, b = 0;
  if (by_serial && number(serial_a, &a) && number(serial_b, &b)) {
    // 99999 steps to 00000: on the ring, up to half of it onwards counts as ahead.
    const long d = ((a - b) % kSerials + kSerials) % kSerials;
    return d > 0 && d < kSerials / 2;
  }
  // Also reached when either serial is not a plain number. Capcodes compare without wrapping.
  if (number(capcode_a, &a) && number(capcode_b, &b)) return a > b;
  return false;
}

void master_open(Master& m, const std::string& path) {
  m.path = path;
  image::reset();
  image::wri_load(path.c_str());
  take_identity(m);
}

bool master_offer(Master& m, const std::string& serial_no, const std::string& capcode, const std::string& image_hex) {
  if (m.path.empty()) return true;  // not opened: a run whose image must stay as it is (an order's)
  if (!ahead(serial_no, capcode, m.serial_no, m.capcode, settings::current.sn_inc == 1)) return true;
  if (image_hex.size() != 2 * static_cast<size_t>(image::kImageBytes)) return true;
  image::Image img;
  for (int i = 0; i < image::kImageBytes; ++i)
    img[i] = static_cast<uint8_t>(std::strtol(image_hex.substr(2 * i, 2).c_str(), nullptr, 16));
  errno = 0;
  if (image::wri_save(m.path.c_str(), img) != 0) {
    m.fault = std::string("cannot save ") + m.path + ": " + image::file_reason(image::file_fault);
    return false;
  }
  m.fault.clear();
  m.serial_no = serial_no;
  m.capcode = capcode;
  return true;
}

}  // namespace vantiro::gang
