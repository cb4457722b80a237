// signing.h: a locked order carries a supervisor's Ed25519 signature, so that
// a change written into the record by hand (a raised quantity, a cleared lock)
// is refused by every station. The stations trust only the public keys in
// their own trust files, never anything the record says.
//
//   kMinPassphrase  the shortest passphrase that seals a secret key
//   valid_passphrase a new passphrase can be one; false with *why its length
//   create_key     a new key pair: the secret key sealed with the passphrase (Argon2id, then
//                  XSalsa20-Poly1305) in a new 0600 file at path, the public key in path + ".pub";
//                  *key_id the public key's 64 hex digits. false, with *why, when either file
//                  exists or cannot be written
//   sign           signs o at version (o's version + 1) with the secret key sealed at path; false,
//                  with *why, for a wrong passphrase or a file that is no key
//   signed_text    what is signed: the order's JSON without its signature, and the version
//   trusted_keys   the public keys of /etc/vantiro/trusted-keys and ./trusted-keys; a file that
//                  is missing is none, one of another user or writable by others is refused;
//                  *allow_unsigned when a file holds the word allow-unsigned
//   check          kTrustOk when a locked (or signed) order's signature is good, by a trusted key,
//                  and not older than seen; else the code, with *why the station's message. For a
//                  run (running), an unsigned order is refused too once a trust file holds a key,
//                  unless one says allow-unsigned. For a change (not running), an unsigned order this
//                  station never saw signed is taken, an older station's locked one among them: the
//                  change asks its PIN and signs it
//   seen_version / note_version  the highest version of each order this station has accepted,
//                  kept in ./vantiro-order-versions
#pragma once
#include <string>
#include <vector>

#include "job/order.h"

namespace vantiro::job {

constexpr size_t kMinPassphrase = 10, kMaxPassphrase = 1024;

enum TrustCode : int {
  kTrustOk = 0,
  kTrustUnsigned,    // locked, or signed before, and no signature now; or unsigned on a station that trusts a key
  kTrustUnknownKey,  // a key no trust file of this station holds
  kTrustBadSignature,
  kTrustOlder,       // a version below one this station has accepted
  kTrustFiles,       // a trust file or the versions file that cannot be used
};

bool valid_passphrase(const std::string& passphrase, std::string* why);
bool create_key(const std::string& path, const std::string& passphrase, std::string* key_id, std::string* why);
bool sign(Order* o, const std::string& key_path, const std::string& passphrase, std::string* why);
std::string signed_text(const Order& o);
bool trusted_keys(std::vector<std::string>* keys, std::string* why, bool* allow_unsigned = nullptr);
TrustCode check(const Order& o, std::string* why, bool running = true);
long long seen_version(const std::string& name);
bool note_version(const std::string& name, long long version, std::string* why);

}  // namespace vantiro::job
