// exit_guard.h: what every way out of the process must tidy up besides the terminal.
//
//   ignore_write_signals  SIGXFSZ and SIGPIPE ignored, so that a write past a
//                         file-size limit or into a closed pipe fails with an
//                         error instead of ending the process; a handler
//                         already installed is kept
//   hold_temp_file        path (copied) is a temporary file to remove if the process ends now
//   release_temp_file     it has been renamed or removed; nothing to do any more
//   remove_temp_file      unlinks a held file now; async-signal-safe, for exit and signal paths
#pragma once

namespace vantiro::platform {

void ignore_write_signals();
void hold_temp_file(const char* path);
void release_temp_file();
void remove_temp_file();

}  // namespace vantiro::platform
