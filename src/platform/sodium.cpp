// sodium.cpp: the one dlopen of libsodium.
#include "platform/sodium.h"

#include <dlfcn.h>

namespace vantiro::platform {

namespace {

constexpr const char* kLibrary = "libsodium.so.23";

Sodium sodium_calls;

}  // namespace

const Sodium* load_sodium(std::string* why) {
  static bool loaded = false;
  static std::string reason;
  if (loaded) return &sodium_calls;
  if (!reason.empty()) {
    *why = reason;
    return nullptr;
  }
  void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    reason = e ? e : std::string(kLibrary) + ": cannot be loaded";
  } else {
#define X(name)                                                         \
  sodium_calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name)); \
  if (!sodium_calls.name && reason.empty()) reason = std::string(kLibrary) + ": no " #name;
    VANTIRO_SODIUM_CALLS(X)
#undef X
    if (reason.empty() && sodium_calls.sodium_init() < 0) reason = "libsodium cannot start";
  }
  if (!reason.empty()) {
    if (h) ::dlclose(h);
    sodium_calls = Sodium{};
    *why = reason;
    return nullptr;
  }
  loaded = true;
  return &sodium_calls;
}

}  // namespace vantiro::platform
