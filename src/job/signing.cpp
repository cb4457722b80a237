// signing.cpp: the supervisor's key pair, an order's signature and the
// station's trust in it (signing.h).
#include "job/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "image/atomic_file.h"
#include "platform/links.h"
#include "platform/sodium.h"
#include "platform/text.h"

namespace vantiro::job {

using platform::Sodium;

namespace {

constexpr const char* kSecretTag = "vantiro-secret-key";
constexpr const char* kVersionsFile = "vantiro-order-versions";
constexpr const char* kAllowUnsigned = "allow-unsigned";  // a trust file's word: run unsigned open orders too
constexpr const char* kTrustPaths[] = {"/etc/vantiro/trusted-keys", "trusted-keys"};
// 65536 bytes; read_owned applies it to key files and the versions file as well as the trust
// files.
constexpr size_t kMaxTrustBytes = 64 << 10;

// Decodes exactly n bytes: a 32-byte key needs 64 digits. The length test comes first, so short,
// long or empty text fails before b is touched, and a stray non-hex character fails in the
// decoder.
bool bin_of(const Sodium& na, const std::string& hex, unsigned char* b, size_t n) {
  size_t got = 0;
  return hex.size() == n * 2 && na.sodium_hex2bin(b, n, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 && got == n;
}

const Sodium* sodium(std::string* why) {
  std::string reason;
  const Sodium* na = platform::load_sodium(&reason);
  if (!na) *why = "libsodium: " + reason;
  return na;
}

// The sealing key of a passphrase and salt (Argon2id).
bool derive(const Sodium& na, const std::string& passphrase, const unsigned char* salt, unsigned char* key) {
  // create_key and sign must derive with the same limits. The key file does not store them, so
  // changing them here would leave existing files unopenable even with the right passphrase.
  return na.crypto_pwhash(key, crypto_secretbox_KEYBYTES, passphrase.data(), passphrase.size(), salt,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                          crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// A new file of exactly text, with mode; never over one that exists.
bool write_new(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *why = path + ": " + (errno == EEXIST ? std::string("exists already") : std::strerror(errno));
    return false;
  }
  // fchmod sets the mode exactly, since open's is cut by the umask: 0644 under umask 077 would
  // come out 0600. A short write counts as a failure.
  const bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  // A partial file left behind would make the next try fail with "exists already".
  if (!ok) {
    ::unlink(path.c_str());
    *why = path + ": " + std::strerror(err);
  }
  return ok;
}

// A file of this station's configuration (platform/links.h); true with *missing for none.
bool read_owned(const std::string& path, std::string* text, bool* missing, std::string* why) {
  // A missing file counts as success with empty text, so trusted_keys and note_version parse it as
  // holding no entries; sign has to test missing itself.
  text->clear();
  return platform::read_owned_file(path, kMaxTrustBytes, text, missing, why) || *missing;
}

}  // namespace

bool valid_passphrase(const std::string& p, std::string* why) {
  if (p.size() < kMinPassphrase) *why = "at least " + std::to_string(kMinPassphrase) + " characters";
  else if (p.size() > kMaxPassphrase) *why = "at most " + std::to_string(kMaxPassphrase) + " characters";
  else return true;
  return false;
}

bool create_key(const std::string& path, const std::string& passphrase, std::string* key_id, std::string* why) {
  const Sodium* na = sodium(why);
  if (!na) return false;
  if (std::string bad; !valid_passphrase(passphrase, &bad)) {
    *why = "passphrase: " + bad;
    return false;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], key[crypto_secretbox_KEYBYTES];
  unsigned char sealed[crypto_secretbox_MACBYTES + sizeof sk];
  na->crypto_sign_keypair(pk, sk);
  na->randombytes_buf(salt, sizeof salt);
  na->randombytes_buf(nonce, sizeof nonce);
  const bool derived = derive(*na, passphrase, salt, key);
  if (derived) na->crypto_secretbox_easy(sealed, sk, sizeof sk, nonce, key);
  // Both are wiped before the derivation's result is looked at, so the failing return does not
  // leave them on the stack either.
  na->sodium_memzero(sk, sizeof sk);
  na->sodium_memzero(key, sizeof key);
  if (!derived) {
    *why = "passphrase: Argon2id ran out of memory";
    return false;
  }
  const std::string id = platform::hex_text(pk, sizeof pk);
  const std::string secret = std::string(kSecretTag) + " 1 " + platform::hex_text(salt, sizeof salt) + " " +
                             platform::hex_text(nonce, sizeof nonce) + " " +
                             platform::hex_text(sealed, sizeof sealed) + "\n";
  if (!write_new(path, secret, 0600, why)) return false;
  // When the public half cannot be written the secret one goes too, so a failed call leaves no
  // lone secret key at path.
  if (!write_new(path + ".pub", id + "\n", 0644, why)) {
    ::unlink(path.c_str());
    return false;
  }
  *key_id = id;
  return true;
}

// sign and check must get identical bytes from this. The signature is blanked because it cannot
// cover itself, and its version is put back in the first line, so altering the version breaks the
// signature; version 4 starts "vantiro order 4". A change in what to_json prints invalidates
// orders already signed.
std::string signed_text(const Order& o) {
  Order bare = o;
  bare.signature = OrderSignature{};
  return "vantiro order " + std::to_string(o.signature.version) + "\n" + to_json(bare);
}

// Unseals the secret key, then signs. *o is first changed after the key has opened, so a false
// return leaves it as it was.
bool sign(Order* o, const std::string& key_path, const std::string& passphrase, std::string* why) {
  const Sodium* na = sodium(why);
  if (!na) return false;
  std::string text;
  bool missing = false;
  if (!read_owned(key_path, &text, &missing, why)) return false;
  if (missing) {
    *why = key_path + ": no such file";
    return false;
  }
  std::istringstream in(text);
  std::string tag, format, salt_hex, nonce_hex, sealed_hex;
  in >> tag >> format >> salt_hex >> nonce_hex >> sealed_hex;
  unsigned char salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], key[crypto_secretbox_KEYBYTES];
  unsigned char sealed[crypto_secretbox_MACBYTES + crypto_sign_SECRETKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (tag != kSecretTag || format != "1" || !bin_of(*na, salt_hex, salt, sizeof salt) ||
      !bin_of(*na, nonce_hex, nonce, sizeof nonce) || !bin_of(*na, sealed_hex, sealed, sizeof sealed)) {
    *why = key_path + ": not a secret key of vantiro key create";
    return false;
  }
  if (!derive(*na, passphrase, salt, key)) {
    *why = "passphrase: Argon2id ran out of memory";
    return false;
  }
  // The box is authenticated: a key from another passphrase fails here and does not yield a wrong
  // sk.
  const bool opened = na->crypto_secretbox_open_easy(sk, sealed, sizeof sealed, nonce, key) == 0;
  na->sodium_memzero(key, sizeof key);
  if (!opened) {
    *why = key_path + ": wrong passphrase";
    return false;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // Taken from the secret key itself, so the key named in the order is the one that signs,
  // whatever the .pub file holds.
  na->crypto_sign_ed25519_sk_to_pk(pk, sk);
  // Raised before signed_text, which puts the version in the message: an order at version 3 is
  // signed and checked as 4.
  o->signature.version += 1;
  o->signature.key = platform::hex_text(pk, sizeof pk);
  o->signature.sig.clear();
  const std::string message = signed_text(*o);
  unsigned char sig[crypto_sign_BYTES];
  na->crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  na->sodium_memzero(sk, sizeof sk);
  o->signature.sig = platform::hex_text(sig, sizeof sig);
  return true;
}

// One unusable file fails the whole call, even when the other was read; *keys may then be partly
// filled and must not be used.
bool trusted_keys(std::vector<std::string>* keys, std::string* why, bool* allow_unsigned) {
  keys->clear();
  if (allow_unsigned) *allow_unsigned = false;
  for (const char* path : kTrustPaths) {
    std::string text;
    bool missing = false;
    if (!read_owned(path, &text, &missing, why)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key;
      // Just the first word of a line counts, so a note may follow the key; blank lines and those
      // starting with # are skipped.
      if (!(words >> key) || key[0] == '#') continue;
      if (key == kAllowUnsigned) {
        if (allow_unsigned) *allow_unsigned = true;
      } else {
        // Keys are written in upper case, as every hex text here; one pasted in lower case matches too.
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        keys->push_back(key);
      }
    }
  }
  return true;
}

long long seen_version(const std::string& name) {
  std::string text, why;
  bool missing = false;
  if (!read_owned(kVersionsFile, &text, &missing, &why) || missing) return 0;
  std::istringstream in(text);
  std::string n;
  long long v = 0;
  while (in >> n >> v)
    if (n == name) return v;
  return 0;
}

// Raises an order's entry and does not lower it: with 5 stored, noting 4 or 5 succeeds without a
// write, and noting 6 rewrites the whole file.
bool note_version(const std::string& name, long long version, std::string* why) {
  std::string text;
  bool missing = false;
  // An unusable file stops here; going on with an empty map would replace the other orders'
  // entries with this one.
  if (!read_owned(kVersionsFile, &text, &missing, why)) return false;
  std::map<std::string, long long> seen;
  std::istringstream in(text);
  std::string n;
  long long v = 0;
  while (in >> n >> v) seen[n] = v;
  if (seen[name] >= version) return true;
  seen[name] = version;
  std::string out;
  for (const auto& [k, value] : seen) out += k + " " + std::to_string(value) + "\n";
  int err = 0;
  if (image::save_file(kVersionsFile, out.data(), static_cast<int>(out.size()), &err) != image::FileCode::ok) {
    *why = std::string(kVersionsFile) + ": " + std::strerror(err ? err : EIO);
    return false;
  }
  return true;
}

// Tests run in a fixed order: is there a signature, is its key trusted, does it verify, is it
// recent enough. The version is noted last, since a number from an unverified order could make
// later good ones look older.
TrustCode check(const Order& o, std::string* why, bool running) {
  const long long seen = seen_version(o.name);
  const std::string name = "order " + o.name + ": ";
  if (!o.signature.set()) {
    // An order locked by a station from before signatures is signed at its first change, which its PIN
    // guards: the supervisor's change may read it unsigned, once this station never saw it signed.
    if (!running && seen == 0) return kTrustOk;
    if (!o.locked && seen == 0) {
      // A station that never saw the order cannot tell an open order from a locked one whose lock and
      // signature were cleared in the record: once it trusts a key, it runs signed orders only,
      // unless its own trust file says otherwise.
      std::vector<std::string> keys;
      bool allow = false;
      if (!trusted_keys(&keys, why, &allow)) {
        *why = name + "no trust: " + *why;
        return kTrustFiles;
      }
      if (keys.empty() || allow) return kTrustOk;
      *why = name + "not signed, and this station runs only signed orders (its trusted-keys holds a key and no '" +
             kAllowUnsigned + "'); refused";
      return kTrustUnsigned;
    }
    *why = name + (o.locked ? "locked but not signed" : "was signed (version " + std::to_string(seen) + ") and is not now") +
           "; refused";
    return kTrustUnsigned;
  }
  std::vector<std::string> keys;
  if (!trusted_keys(&keys, why)) {
    *why = name + "no trust: " + *why;
    return kTrustFiles;
  }
  bool known = false;
  for (const std::string& k : keys) known = known || k == o.signature.key;
  if (!known) {
    *why = name + "signed by key " + o.signature.key.substr(0, 16) + ", which no trusted-keys file of this station holds; refused";
    return kTrustUnknownKey;
  }
  const Sodium* na = sodium(why);
  if (!na) return kTrustFiles;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sig[crypto_sign_BYTES];
  const std::string message = signed_text(o);
  // Both decodes must fill their buffers before the verify reads them; malformed hex ends as a bad
  // signature too.
  if (!bin_of(*na, o.signature.key, pk, sizeof pk) || !bin_of(*na, o.signature.sig, sig, sizeof sig) ||
      na->crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk) != 0) {
    *why = name + "its signature does not match its text (changed in the record?); refused";
    return kTrustBadSignature;
  }
  // An equal version passes, so one order can run many times: with 5 seen, 4 is refused, 5 and 6
  // go on.
  if (o.signature.version < seen) {
    *why = name + "version " + std::to_string(o.signature.version) + " is older than version " + std::to_string(seen) +
           ", which this station has seen; refused";
    return kTrustOlder;
  }
  // An order whose version cannot be stored is refused, else an older one could not be told from
  // it later.
  if (!note_version(o.name, o.signature.version, why)) {
    *why = name + *why;
    return kTrustFiles;
  }
  return kTrustOk;
}

}  // namespace vantiro::job
