// results.h: the transfer results, the one table of what each says where.
//
// Every text and code a result is shown by comes from kResults: row 25's text
// (error_msg, the form's own), the words a headless command puts after the
// device's name, the lower-case word of a label or column a program reads, and
// the exit code of the headless command it ends. --help's exit table and the
// README's and manual's are held to the same codes (job/exit_codes.h).
//
//   kResults      by Result: code, row-25 text, failure words, word, exit code
//   error_msg     row 25's text of each result
//   result_word   the lower-case word of each result
//   went_through  a read (or version query) ended, or a write verified
//   failed        a transfer that did not go through: every result but kNoError and the two ends
//   result_text   row 25's text, "" for a code that is none
//   failure_text  the failure words ("no connection"), "" for a code that is no failure
//   result_exit   the headless command's exit code for the result
//   shown         a result with a text to show on row 25
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace vantiro::link {

enum Result : int {
  kNoError = 0,                          // nothing ran, or the pass has shown the last result
  kNoConnection = 1,
  kNoAck = 2,
  kNoData = 3,
  kChecksum = 4,
  kDataError = 5,
  kReadEnd = 6,                          // a read (or the version query) went through
  kWriteEnd = 7,                         // a write went through and verified
  kResultCount,
};

struct ResultRow {
  Result code;
  const char* text;     // row 25
  const char* failure;  // after a device's name, "/dev/ttyS0: no connection"; "" for no failure
  const char* word;     // a metric's label, a column a program reads
  int exit;             // the headless command's exit code (kExitTransfer + code for a failure)
};

inline constexpr ResultRow kResults[] = {
    {kNoError, "!! No error !!", "", "none", 10},
    {kNoConnection, "!! No connection !!", "no connection", "no_connection", 11},
    {kNoAck, "!! No acknowledge code !!", "no acknowledge", "no_acknowledge", 12},
    {kNoData, "!! No received data !!", "no received data", "no_data", 13},
    {kChecksum, "!! Check sum error !!", "checksum error", "checksum", 14},
    {kDataError, "!! Data error !!", "data error", "data_error", 15},
    {kReadEnd, "Data read end", "", "read_end", 0},
    {kWriteEnd, "Data write end", "", "write_end", 0},
};
static_assert(std::size(kResults) == kResultCount, "one row per transfer result");

namespace detail {
constexpr bool in_order() {
  for (size_t r = 0; r < std::size(kResults); ++r)
    if (kResults[r].code != static_cast<Result>(r)) return false;
  return true;
}
template <const char* ResultRow::*Field>
constexpr std::array<const char*, kResultCount> column() {
  std::array<const char*, kResultCount> out{};
  for (size_t r = 0; r < out.size(); ++r) out[r] = kResults[r].*Field;
  return out;
}
}  // namespace detail
static_assert(detail::in_order(), "kResults is indexed by its code");

inline constexpr std::array<const char*, kResultCount> error_msg = detail::column<&ResultRow::text>();
inline constexpr std::array<const char*, kResultCount> result_word = detail::column<&ResultRow::word>();

constexpr bool went_through(int r) { return r == kReadEnd || r == kWriteEnd; }
constexpr bool failed(int r) { return r != kNoError && r < kReadEnd; }
constexpr const char* result_text(int r) { return r >= 0 && r < kResultCount ? error_msg[r] : ""; }
constexpr const char* failure_text(int r) { return failed(r) && r > 0 ? kResults[r].failure : ""; }
constexpr int result_exit(int r) { return r >= 0 && r < kResultCount ? kResults[r].exit : kResults[kNoError].exit; }
constexpr bool shown(int r) { return r > kNoError && r < kResultCount; }

}  // namespace vantiro::link
