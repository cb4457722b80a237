// The terminal key decoder on arbitrary curses results and escape sequences.
//
// The sequence is handed over in a buffer of exactly its length, so a look
// past its end is caught. Every result is a BIOS keystroke word (or "not a
// key" for curses codes), and the station's function and cursor keys come
// only with character 0, so no typed text can pose as a command key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/key_decoder.h"

namespace pl = vantiro::platform;

namespace {

[[noreturn]] void fail(const char* what, int word) {
  std::fprintf(stderr, "key_decoder_fuzz: %s (word 0x%X)\n", what, static_cast<unsigned>(word));
  std::abort();
}

bool command_scan(int word) {
  const int s = (word >> 8) & 0xFF;
  return s >= 0x3B && s <= 0x53;
}

void check_word(int w, bool may_be_not_a_key) {
  if (w == pl::kNotAKey && may_be_not_a_key) return;
  if (w < 0 || w > 0xFFFF) fail("result is not a keystroke word", w);
  if (command_scan(w) && (w & 0xFF) != 0) fail("function or cursor scan code with a character", w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  if (mode < 0x40) {  // one get_wch result
    uint32_t value = 0;
    std::memcpy(&value, data, size < 4 ? size : 4);
    const bool is_code = mode & 1;
    const int w = pl::key_word(is_code, value);
    check_word(w, is_code);
    if (!is_code && value >= 32 && value < 127 && w != static_cast<int>(value))
      fail("a printable character did not come out as itself", w);
    return 0;
  }
  if (mode < 0x60) {  // Alt with a typed character
    uint32_t ch = 0;
    std::memcpy(&ch, data, size < 4 ? size : 4);
    const int w = pl::alt_key_word(ch);
    check_word(w, false);
    if ((w & 0xFF) != 0) fail("Alt key with a character code", w);
    if (command_scan(w)) fail("Alt key posing as a function or cursor key", w);
    return 0;
  }
  // The bytes that followed a lone Esc, in a buffer of exactly that size.
  const int n = static_cast<int>(size > 64 ? 64 : size);
  std::unique_ptr<char[]> seq(new char[n > 0 ? n : 1]);
  if (n > 0) std::memcpy(seq.get(), data, n);
  const int w = pl::escape_word(n > 0 ? seq.get() : nullptr, n);
  check_word(w, false);
  if (n == 0 && w != pl::kWordEsc) fail("a lone Esc is not Esc", w);
  if (n == 1 && w != pl::alt_key_word(static_cast<unsigned char>(seq[0]))) fail("Esc+key differs from Alt+key", w);
  return 0;
}
