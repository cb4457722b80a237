// sodium.h: libsodium, loaded at run time, the way libpq is, by the commands
// that need it (an order's image hash, its supervisor PIN), so that no other
// process maps it or runs its start-up.
//
//   Sodium       the calls the station makes, each by libsodium's own name and type
//   load_sodium  the call table once the library is loaded and started; nullptr, with the reason in
//                *why, when it cannot be. The first answer holds for the process: a machine without
//                the library is not asked again
#pragma once
#include <sodium.h>

#include <string>

// Add a call here to use it; load_sodium fails when the library lacks one.
#define VANTIRO_SODIUM_CALLS(X) \
  X(sodium_init)                \
  X(crypto_hash_sha256)         \
  X(crypto_pwhash_str)          \
  X(crypto_pwhash_str_verify)    \
  X(crypto_pwhash)               \
  X(crypto_secretbox_easy)       \
  X(crypto_secretbox_open_easy)  \
  X(crypto_sign_keypair)         \
  X(crypto_sign_detached)        \
  X(crypto_sign_verify_detached) \
  X(crypto_sign_ed25519_sk_to_pk) \
  X(randombytes_buf)             \
  X(sodium_memzero)              \
  X(sodium_hex2bin)

namespace vantiro::platform {

struct Sodium {
#define X(name) decltype(&::name) name = nullptr;
  VANTIRO_SODIUM_CALLS(X)
#undef X
};

const Sodium* load_sodium(std::string* why);

}  // namespace vantiro::platform
