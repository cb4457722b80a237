// Placeholder until the real backends land.
#include "platform/real_backends.h"
namespace vantiro::platform {
// With false the caller sees no terminal; the pointers returned below are null, so they must not
// be dereferenced.
bool terminal_open() { return false; }
Console* terminal_console() { return nullptr; }
Keyboard* terminal_keyboard() { return nullptr; }
Clock* monotonic_clock() { return nullptr; }
SerialPort* termios_port() { return nullptr; }
Speaker* sound_from_env() { return nullptr; }
}
