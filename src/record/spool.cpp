// spool.cpp: the spool, and storing entries through it.
//
// An entry the store did not take is appended to "<program>.spool" as one JSON
// line and fsync'd before the caller hears kSpooled. The next store that works
// takes the spool first, in order and in batches, then the new entry, then
// removes the spool. Every entry carries a uuid and goes in with ON CONFLICT
// (uuid) DO NOTHING, so a crash between the commit and the removal only makes
// the next drain find its rows already there: exactly once. The spool is held
// under flock for the whole drain, and an appender that finds the file
// replaced or removed under it opens it again, so no line is lost to a
// concurrent drain.
#include "record/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/atomic_file.h"
#include "platform/fd_io.h"
#include "record/entry_json.h"
#include "record/session.h"

namespace vantiro::record {

namespace {

constexpr size_t kBatch = 100;  // spooled entries per transaction while draining

struct SpoolFile {
  int fd = -1;
  bool created = false;
  ~SpoolFile() {
    if (fd >= 0) ::close(fd);  // also drops the flock
  }
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Opens and locks the spool itself. *missing when it does not exist and create is false.
bool lock_spool(bool create, SpoolFile* f, bool* missing, std::string* err) {
  *missing = false;
  for (;;) {
    struct stat before {};
    const bool existed = !create || ::stat(mod.spool_path.c_str(), &before) == 0;
    f->fd = ::open(mod.spool_path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (f->fd < 0) {
      if (errno == ENOENT && !create) {
        *missing = true;
        return true;
      }
      *err = errno_text("spool");
      return false;
    }
    f->created = !existed;
    while (flock(f->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        *err = errno_text("spool");
        return false;
      }
      if (store::mono_ms() > store::deadline()) {
        *err = "spool: busy";
        return false;
      }
      usleep(2000);
    }
    struct stat held {}, now {};
    if (fstat(f->fd, &held) == 0 && ::stat(mod.spool_path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return true;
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
bool append_locked(SpoolFile& f, const std::vector<const Entry*>& entries, std::string* err) {
  std::string text;
  const off_t end = lseek(f.fd, 0, SEEK_END);
  char last = '\n';
  if (end > 0 && pread(f.fd, &last, 1, end - 1) != 1) last = '\n';
  if (last != '\n') text += "\n";
  for (const Entry* e : entries) text += spool_line(*e);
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
  if (lock_spool(true, &f, &missing, &err) && append_locked(f, {&e}, &err)) return kSpooled;
  mod.reason += (mod.reason.empty() ? "" : "; ") + err;
  return kLost;
}

std::vector<Entry> read_spool(int fd) {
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
  std::vector<Entry> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    Entry e;
    // A line that does not parse is a write torn by a crash, never one reported as spooled.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && entry_from_json(j, &e)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// Stores the spool, in order, then current (may be null). kOk, or kSpooled /
// kLost for current (kUnreachable without one) when the store failed part way.
Code store_in_order(Entry* current, const char* claimer) {
  SpoolFile f;
  bool missing = false;
  std::string err;
  if (!lock_spool(false, &f, &missing, &err)) {
    // An unusable spool must not hold the new entry back; it drains later.
    if (!current) {
      mod.reason = err;
      return kUnreachable;
    }
    missing = true;
  }
  std::vector<Entry> queue = missing ? std::vector<Entry>{} : read_spool(f.fd);
  const size_t spooled = queue.size();
  size_t done = 0;
  bool ok = true;
  while (ok && done < spooled) {
    const size_t n = std::min(kBatch, spooled - done);
    Transaction tx;
    ok = tx.ok();
    for (size_t i = 0; ok && i < n; ++i) ok = insert(queue[done + i]);
    if (!(ok = ok && tx.commit())) break;
    done += n;
  }
  if (ok && current) {
    Transaction tx;
    ok = tx.ok() && insert(*current) &&
         (!claimer || !is_pass(*current) || run("DELETE FROM claims WHERE claimer = $1", {store::text_param(claimer)})) &&
         tx.commit();
  }
  if (ok) {
    if (!missing && ::unlink(mod.spool_path.c_str()) == 0) image::sync_folder(mod.spool_path.c_str());
    return kOk;
  }
  if (!current) return kUnreachable;
  if (missing || done == 0) {
    if (missing) return spool_entry(*current);
    return append_locked(f, {current}, &err) ? kSpooled : (mod.reason += "; " + err, kLost);
  }
  // Part of the spool went in: what is left, then the new entry, replaces it.
  std::string text;
  for (size_t i = done; i < spooled; ++i) text += spool_line(queue[i]);
  text += spool_line(*current);
  int save_err = 0;
  if (image::save_file(mod.spool_path.c_str(), text.data(), static_cast<int>(text.size()), &save_err) == image::FileCode::ok)
    return kSpooled;
  // The old spool is intact; its stored head goes in again harmlessly, by uuid.
  return append_locked(f, {current}, &err) ? kSpooled : (mod.reason += "; " + err, kLost);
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

}  // namespace vantiro::record
