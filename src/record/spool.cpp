// spool.cpp: the spool, and storing entries through it.
//
// An entry the store did not take is appended to "<program>.spool" as one JSON
// line and fsync'd before the caller hears kSpooled. The next store that works
// takes the spool first, in order and in batches of one transaction each, then
// the new entry. Every entry carries a uuid and goes in with ON CONFLICT
// (uuid) DO NOTHING, so a crash between a commit and the trim only makes the
// next drain find its rows already there: exactly once.
//
// A drain starts no batch after its share of the call's deadline, and trims
// what it stored off the spool when it stops, so a long spool shrinks with
// every call instead of being started again from the top. The trimmed spool
// is a new file, locked before it is renamed in, so an appender waiting on
// the old file's lock finds it replaced and opens the new one: no line is lost
// to a concurrent drain. Lines that do not parse (a write torn by a crash, or
// damage) are moved to "<program>.spool.bad" and said in notice().
#include "record/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "image/atomic_file.h"
#include "platform/fd_io.h"
#include "record/entry_json.h"
#include "record/files.h"
#include "record/session.h"

namespace vantiro::record {

namespace {

constexpr size_t kBatch = 100;                   // spooled entries per transaction while draining
constexpr long long kDrainShareMs = kDeadlineMs / 2;  // the rest of the deadline is the new entry's and the claim's

struct SpoolFile {
  int fd = -1;
  bool created = false;
  ~SpoolFile() {
    if (fd >= 0) ::close(fd);  // also drops the flock
  }
};

// The spool as read: its entries with their lines, and the lines that do not parse.
struct Spooled {
  std::vector<Entry> entries;
  std::vector<std::string> lines;  // entries[i]'s line, with its newline
  std::vector<std::string> bad;
};

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }
std::string bad_path() { return mod.spool_path + ".bad"; }

// Opens and locks the spool itself. *missing when it does not exist and create is false.
bool lock_spool(bool create, long long until, SpoolFile* f, bool* missing, std::string* err) {
  for (;;) {
    f->fd = open_file(mod.spool_path, create, &f->created, missing, err);
    if (f->fd < 0) return *missing;
    while (flock(f->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *err = errno_text("spool");
        return false;
      }
      if (store::mono_ms() > until) {
        *err = "spool: busy";
        return false;
      }
      usleep(2000);
    }
    if (same_file(f->fd, mod.spool_path)) return true;
    // A drain removed or replaced it between our open and our lock: start over.
    ::close(f->fd);
    f->fd = -1;
  }
}

std::string spool_line(const Entry& e) {
  return entry_json(e, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Appends to the locked spool; a torn last line from a crash is closed first,
// so it cannot swallow this one.
bool append_locked(SpoolFile& f, const std::string& lines, std::string* err) {
  std::string text;
  const off_t end = lseek(f.fd, 0, SEEK_END);
  char last = '\n';
  if (end > 0 && pread(f.fd, &last, 1, end - 1) != 1) last = '\n';
  if (last != '\n') text += "\n";
  text += lines;
  if (end < 0 || !platform::write_all(f.fd, text.data(), text.size()) || fsync(f.fd) != 0) {
    *err = errno_text("spool");
    return false;
  }
  if (f.created) image::sync_folder(mod.spool_path.c_str());
  return true;
}

Code spool_entry(const Entry& e) {
  SpoolFile f;
  bool missing = false;
  std::string err;
  if (lock_spool(true, call_end(), &f, &missing, &err) && append_locked(f, spool_line(e), &err)) return kSpooled;
  mod.reason += (mod.reason.empty() ? "" : "; ") + err;
  return kLost;
}

Spooled read_spool(int fd) {
  std::string text;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  Spooled out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    Entry e;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && entry_from_json(j, &e)) {
      out.entries.push_back(std::move(e));
      out.lines.push_back(line + "\n");
    } else {
      out.bad.push_back(line + "\n");
    }
  }
  return out;
}

// Appends the unreadable lines to the .bad file, synced, before the spool lets them go.
bool keep_bad(const std::vector<std::string>& bad, std::string* err) {
  bool created = false, missing = false;
  const int fd = open_file(bad_path(), true, &created, &missing, err);
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : bad) text += l;
  const bool ok = lseek(fd, 0, SEEK_END) >= 0 && platform::write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  if (!ok) *err = errno_text(bad_path());
  ::close(fd);
  if (ok && created) image::sync_folder(bad_path().c_str());
  return ok;
}

// Replaces the locked spool with text (removes it when empty), keeping the lock on the new file.
bool replace_spool(SpoolFile& f, const std::string& text, std::string* err) {
  if (text.empty()) {
    if (::unlink(mod.spool_path.c_str()) != 0 && errno != ENOENT) {
      *err = errno_text("spool");
      return false;
    }
    image::sync_folder(mod.spool_path.c_str());
    return true;
  }
  // The file behind an allowed link is the one replaced, so the link stays.
  std::string real;
  struct stat st {};
  bool exists = false;
  int e = 0;
  if (resolve(mod.spool_path, &real, &st, &exists, &e) != FileRefusal::none || e != 0) real = mod.spool_path;
  std::string tmp = real + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    *err = errno_text("spool");
    return false;
  }
  struct stat old {};
  if (fstat(f.fd, &old) == 0) {
    (void)!fchown(fd, old.st_uid, old.st_gid);
    (void)!fchmod(fd, old.st_mode & 07777);
  }
  if (!platform::write_all(fd, text.data(), text.size()) || fsync(fd) != 0 || flock(fd, LOCK_EX) != 0 ||
      ::rename(tmp.c_str(), real.c_str()) != 0) {
    *err = errno_text("spool");
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  image::sync_folder(real.c_str());
  ::close(f.fd);
  f.fd = fd;
  return true;
}

// The trimmed spools a killed drain left behind ("<spool>.XXXXXX", this
// user's regular files of more than a minute ago), removed by the next drain
// while it holds the spool's lock: no trim of this spool is under way then.
void sweep_stale_temps() {
  std::string real;
  struct stat st {};
  bool exists = false;
  int e = 0;
  if (resolve(mod.spool_path, &real, &st, &exists, &e) != FileRefusal::none || e != 0) real = mod.spool_path;
  const size_t slash = real.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : real.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? real : real.substr(slash + 1)) + ".";
  constexpr size_t kTempLetters = 6;
  constexpr long long kStaleS = 60;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (const dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name.size() != prefix.size() + kTempLetters || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat t {};
    if (::fstatat(::dirfd(d), name.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(t.st_mode) ||
        t.st_uid != ::geteuid() || now - t.st_mtime < kStaleS)
      continue;
    ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

// A stored row that guards its identity ends the spent claims on it, whoever's.
bool end_spent(const Entry& e) {
  if (!is_spent(e)) return true;
  return run("DELETE FROM claims WHERE spent = 1 AND ((kind = 'serial_no' AND value = $1) OR "
             "(kind = 'capcode' AND value = $2))",
             {store::text_param(e.serial_no), store::text_param(e.capcodes[0])});
}

std::string join(const std::vector<std::string>& lines, size_t from) {
  std::string s;
  for (size_t i = from; i < lines.size(); ++i) s += lines[i];
  return s;
}

}  // namespace

Code store_in_order(Entry* current, const char* claimer) {
  const long long stop_at = std::min(store::mono_ms() + kDrainShareMs, call_end());
  SpoolFile f;
  bool missing = false;
  std::string err;
  const bool locked = lock_spool(false, call_end(), &f, &missing, &err);
  if (locked && !missing) sweep_stale_temps();
  if (!locked) {
    // An unusable spool must not hold the new entry back; it drains later.
    if (!current) {
      mod.reason = err;
      return kUnreachable;
    }
    mod.notice = err;
    missing = true;
  }
  Spooled q = missing ? Spooled{} : read_spool(f.fd);
  std::string kept_bad;  // unreadable lines the .bad file did not take stay in the spool
  if (!q.bad.empty()) {
    std::string bad_err;
    if (keep_bad(q.bad, &bad_err)) {
      mod.notice = std::to_string(q.bad.size()) + " unreadable spool line" + (q.bad.size() == 1 ? "" : "s") +
                   " kept in " + bad_path();
    } else {
      mod.notice = bad_err;
      kept_bad = join(q.bad, 0);
    }
  }
  const size_t spooled = q.entries.size();
  size_t done = 0;
  bool ok = true;
  // The drain's statements wait no longer than its share either: a batch that
  // a slow or locked store holds up ends there (a server's session with it),
  // and the rest of the call is still the new entry's or the claim's.
  std::optional<Share> share(std::in_place, stop_at);
  while (done < spooled) {
    // One batch at least, so that every drain makes progress.
    if (done > 0 && store::mono_ms() >= stop_at) {
      ok = false;
      break;
    }
    const size_t n = std::min(kBatch, spooled - done);
    Transaction tx;
    ok = tx.ok();
    for (size_t i = 0; ok && i < n; ++i) ok = insert(q.entries[done + i]) && end_spent(q.entries[done + i]);
    if (!(ok = ok && tx.commit())) break;
    done += n;
  }
  share.reset();
  const bool all_drained = done == spooled;
  bool stored = false;
  if (all_drained && current) {
    Transaction tx;
    stored = tx.ok() && insert(*current) &&
             (!claimer || !is_spent(*current) ||
              run("DELETE FROM claims WHERE claimer = $1 AND spent = 0", {store::text_param(claimer)})) &&
             end_spent(*current) &&
             tx.commit();
  }
  // What stays in the spool, in order: the unreadable lines not kept aside, the rest of the spool, the new entry.
  std::string rest = kept_bad + join(q.lines, done);
  const bool spool_current = current && !stored;
  if (spool_current) rest += spool_line(*current);
  const size_t left = spooled - done + (spool_current ? 1 : 0);
  // The guard holds these taken until the store has them (guard.cpp).
  mod.spooled_pass.clear();
  for (size_t i = done; i < spooled; ++i)
    if (is_spent(q.entries[i])) mod.spooled_pass.push_back({q.entries[i].serial_no, q.entries[i].capcodes[0]});
  if (spool_current && is_spent(*current)) mod.spooled_pass.push_back({current->serial_no, current->capcodes[0]});
  if (!all_drained) {
    const std::string why = mod.reason;
    mod.reason = "spool draining: " + std::to_string(left) + " left";
    if (!why.empty()) mod.reason += "; " + why;
  }
  if (missing) {
    if (!spool_current) return kOk;
    return spool_entry(*current);
  }
  const bool changed = done > 0 || !q.bad.empty() || rest.empty();
  if (!changed && spool_current) {
    // Nothing went in: the new entry simply joins the spool.
    if (append_locked(f, spool_line(*current), &err)) return kSpooled;
    mod.reason += "; " + err;
    return kLost;
  }
  if (changed && !replace_spool(f, rest, &err)) {
    // The old spool is intact; its stored head goes in again harmlessly, by uuid.
    if (spool_current) return append_locked(f, spool_line(*current), &err) ? kSpooled : (mod.reason += "; " + err, kLost);
    if (all_drained) mod.reason = err;
    return kUnreachable;
  }
  if (spool_current) return kSpooled;
  return all_drained ? kOk : kUnreachable;
}

Code append(Entry& e, const char* claimer) {
  if (e.uuid.empty()) e.uuid = new_uuid();
  if (e.at_ms == 0) e.at_ms = now_ms();
  const Code c = enter();
  if (c == kOff) return kOff;
  if (c != kOk) return spool_entry(e);
  return store_in_order(&e, claimer);
}

Code drain() {
  if (const Code c = enter(); c != kOk) return c;
  return store_in_order(nullptr, nullptr);
}

int spooled() {
  if (mod.spool_path.empty()) return 0;
  SpoolFile f;
  bool missing = false;
  std::string err;
  if (!lock_spool(false, store::mono_ms() + kDeadlineMs, &f, &missing, &err) || missing) return 0;
  return static_cast<int>(read_spool(f.fd).entries.size());
}

int spool_bad_lines() {
  bool created = false, missing = false;
  std::string err;
  if (mod.spool_path.empty()) return 0;
  const int fd = open_file(bad_path(), false, &created, &missing, &err);
  if (fd < 0) return 0;
  int n = 0;
  char buf[65536];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) n += static_cast<int>(std::count(buf, buf + got, '\n'));
  ::close(fd);
  return n;
}

std::string notice() { return mod.notice; }

std::string spool_file() { return mod.spool_path; }

}  // namespace vantiro::record
