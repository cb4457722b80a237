// master.h: the gang's master image, the one every port's next write starts from.
//
// Workers do not save it: each reports the image it stepped to after a PASS,
// and the gang keeps the one furthest on, so after a run the master holds the
// identity after the highest PASS, whichever worker ended last.
//
//   Master        the master's path and the identity it holds now
//   master_open   the identity of the file as it stands (data_wri is loaded with it)
//   master_offer  a worker's stepped image: saved when it is further on; false after a failed save
//   ahead         serial number (with $S:1, on the 00000..99999 ring) else slot-0 capcode further on
#pragma once
#include <string>

namespace vantiro::gang {

struct Master {
  std::string path;
  std::string serial_no, capcode;  // as the form shows them
  std::string fault;               // the latest save's failure, "" none
};

void master_open(Master& m, const std::string& path);
bool master_offer(Master& m, const std::string& serial_no, const std::string& capcode, const std::string& image_hex);
bool ahead(const std::string& serial_a, const std::string& capcode_a, const std::string& serial_b,
           const std::string& capcode_b, bool by_serial);

}  // namespace vantiro::gang
