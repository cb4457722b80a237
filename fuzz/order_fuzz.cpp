// The order-file reader on arbitrary text.
//
// Whatever the text holds, an order that reads is a valid one, and what the
// station writes of it reads back to the same text.
#include <cstdint>
#include <string>

#include "file_fuzz_folder.h"
#include "job/order.h"

namespace j = vantiro::job;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  j::Order o;
  std::string detail;
  const j::OrderCode c = j::from_json(text, &o, &detail);
  if (c >= static_cast<j::OrderCode>(std::size(j::order_text))) fuzz_fail("a code without its text");
  if (c != j::kOrderOk) return 0;
  if (j::validate(o) != j::kOrderOk) fuzz_fail("an order read that does not validate");
  const std::string written = j::to_json(o);
  j::Order back;
  if (j::from_json(written, &back) != j::kOrderOk) fuzz_fail("a written order does not read back");
  if (j::to_json(back) != written) fuzz_fail("a written order reads back different");
  return 0;
}
