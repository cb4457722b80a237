// fd_io.h: whole writes to a file descriptor.
//
//   write_all  writes all n bytes, retrying short writes and EINTR; false at the
//              first other failure. Async-signal-safe (write and errno only), so
//              the crash path may use it.
#pragma once
#include <cstddef>

namespace vantiro::platform {

bool write_all(int fd, const void* data, size_t n);

}  // namespace vantiro::platform
