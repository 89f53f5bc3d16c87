#include "cli/MountFuse.h"

#define FUSE_USE_VERSION 314
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <vector>

#include "cli/Common.h"
#include "cli/MountNodes.h"
#include "platform/SignalRemoval.h"

namespace cli {

namespace {

// How long the kernel may keep names and attributes before it asks again:
// what the mount shows follows other programs' changes within a second.
constexpr double kCacheSeconds = 0.5;

// Where libfuse's own messages go, with the mount point in front.
Context* logContext = nullptr;
std::string logWhere;

void LogFromFuse(enum fuse_log_level, const char* format, va_list arguments) {
  if (logContext == nullptr) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  Report(*logContext, logWhere, line);
}

// No exception may cross into libfuse's C code: one that gets here is a
// fault, reported, and the call fails with EIO.
template <typename Call>
int Guarded(Call call) {
  try {
    return call();
  } catch (const std::exception& error) {
    if (logContext != nullptr) Report(*logContext, logWhere, error.what());
  } catch (...) {
  }
  return -EIO;
}

// Where a mount in the background writes its messages on a system
// without a system log (no /dev/log): $XDG_STATE_HOME/morvak-cli/mount.log,
// else ~/.local/state/morvak-cli/mount.log.
std::string LogFilePath() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::string(state) + "/morvak-cli/mount.log";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/morvak-cli/mount.log";
  }
  return {};
}

// Lines of the messages to the system log, once the mount has gone into
// the background and has no terminal; to the log file where the system
// has no log.
class SystemLog : public std::streambuf {
 public:
  SystemLog() {
    struct stat socket {};
    if (::stat("/dev/log", &socket) == 0) {
      ::openlog("morvak-cli", LOG_PID, LOG_USER);
      syslog_ = true;
      return;
    }
    const std::string path = LogFilePath();
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    file_ = std::fopen(path.c_str(), "ae");
  }
  ~SystemLog() override {
    Send();
    if (syslog_) ::closelog();
    if (file_ != nullptr) std::fclose(file_);
  }
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') {
      Send();
    } else if (c != traits_type::eof()) {
      line_ += static_cast<char>(c);
    }
    return traits_type::not_eof(c);
  }

 private:
  void Send() {
    if (line_.empty()) return;
    if (syslog_) ::syslog(LOG_ERR, "%s", line_.c_str());
    if (file_ != nullptr) {
      char when[32];
      const std::time_t now = std::time(nullptr);
      std::tm local {};
      ::localtime_r(&now, &local);
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
      std::fprintf(file_, "%s [%ld] %s\n", when, static_cast<long>(::getpid()), line_.c_str());
      std::fflush(file_);
    }
    line_.clear();
  }
  std::string line_;
  bool syslog_ = false;
  std::FILE* file_ = nullptr;
};

// Drops what the kernel keeps of files, from a thread of its own: a
// file's pages, and a name in a folder, are dropped under locks that a
// request the loop is answering may hold, so the loop never waits for it.
class Notifier {
 public:
  explicit Notifier(fuse_session* session) : session_(session), thread_([this] { Run(); }) {}
  ~Notifier() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void DropPages(fuse_ino_t node) { Push({node, 0, {}}); }
  void DropName(fuse_ino_t parent, std::string name) { Push({0, parent, std::move(name)}); }

 private:
  struct Item {
    fuse_ino_t Node;
    fuse_ino_t Parent;
    std::string Name;
  };
  void Push(Item item) {
    {
      const std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    wake_.notify_one();
  }
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
      if (items_.empty()) return;
      const Item item = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      // The kernel may know nothing of it (ENOENT): nothing to drop.
      if (item.Node != 0) {
        fuse_lowlevel_notify_inval_inode(session_, item.Node, 0, 0);
      } else {
        fuse_lowlevel_notify_inval_entry(session_, item.Parent, item.Name.c_str(), item.Name.size());
      }
      lock.lock();
    }
  }

  fuse_session* const session_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stop_ = false;
  std::thread thread_;
};

// One mount: the tree, the kernel's nodes of it and the listings of the
// folders it has open.
struct Served {
  explicit Served(volume::MountTree& image) : Image(image) {}
  volume::MountTree& Image;
  double CacheSeconds = kCacheSeconds;
  MountNodes Nodes;
  fuse_session* Session = nullptr;
  std::unique_ptr<Notifier> Notify;
  struct Entry {
    std::string Name;
    struct stat Attributes;
    std::string Canonical;  // empty for "." and ".."
    bool Lasting;
  };
  std::map<std::uint64_t, std::vector<Entry>> Folders;
  std::uint64_t NextFolder = 1;
};

// The answer for a node that names nothing any more (its file removed,
// replaced or renamed): the system then looks the path up anew, so that a
// name it kept for the node never reaches another file or none.
constexpr int kStale = -ESTALE;

Served& Of(fuse_req_t request) { return *static_cast<Served*>(fuse_req_userdata(request)); }

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// What the kernel keeps of the files the last call changed is dropped:
// their attributes at once, before the call is answered (a notification
// that takes no lock), their pages by the notifier.
void Settle(Served& served) {
  for (const std::string& path : served.Image.TakeChanged()) {
    const std::optional<std::uint64_t> node = served.Nodes.Find(path);
    if (!node || served.Session == nullptr) continue;
    fuse_lowlevel_notify_inval_inode(served.Session, *node, -1, 0);
    if (served.Notify) served.Notify->DropPages(*node);
  }
}

void DropSpellings(Served& served, const std::vector<MountNodes::Spelling>& spellings) {
  if (!served.Notify) return;
  for (const auto& [parent, name] : spellings) served.Notify->DropName(parent, name);
}

// The file of `path` is gone from the mount: the kernel is to ask again
// for what it kept of the node (asking, it hears of a node that names
// nothing) and drop every name it knew the file by.
void Forsake(Served& served, const std::string& path) {
  const std::optional<std::uint64_t> node = served.Nodes.Find(path);
  DropSpellings(served, served.Nodes.Gone(path));
  if (node && served.Session != nullptr) fuse_lowlevel_notify_inval_inode(served.Session, *node, -1, 0);
}

void ReplyError(fuse_req_t request, Served& served, int result) {
  Settle(served);
  fuse_reply_err(request, result < 0 ? -result : 0);
}

// The last part of a path.
std::string LastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether the kernel may keep the name `spelling` of the file at
// `canonical`: only its own spelling, of a file on the disk. A file is
// reached by any spelling, and a name kept under another would lead,
// after a rename or removal under the file's own, to another file or to
// none; so the kernel asks again at each use of those (an answer from
// memory). A removal under any spelling makes the node stale; a rename
// under another spelling is made so too where the kernel keeps the own
// one (MountRename).
bool KeepsName(const std::string& canonical, const std::string& spelling, bool lasting) {
  return lasting && LastPart(canonical) == spelling;
}

// The canonical path of what `path` names, or nothing.
std::optional<std::string> CanonicalOf(Served& served, const std::string& path) {
  std::string canonical;
  struct stat attributes {};
  bool lasting = false;
  if (Guarded([&] { return served.Image.Identify(path.c_str(), canonical, attributes, lasting); }) != 0) {
    return std::nullopt;
  }
  return canonical;
}

// Answers a lookup (or the end of a create or mkdir) with the node of
// what `path` names. A file only open here, not on the disk yet, is not
// kept by name: it may vanish at its close.
void ReplyEntry(fuse_req_t request, Served& served, fuse_ino_t parent, const char* name,
                const fuse_file_info* created = nullptr) {
  const std::optional<std::string> folder = served.Nodes.PathOf(parent);
  if (!folder) return ReplyError(request, served, kStale);
  fuse_entry_param entry{};
  std::string canonical;
  bool lasting = true;
  const std::string path = Join(*folder, name);
  const int result = Guarded([&] { return served.Image.Identify(path.c_str(), canonical, entry.attr, lasting); });
  if (result != 0) return ReplyError(request, served, result);
  Settle(served);
  entry.ino = served.Nodes.Enter(canonical, true, MountNodes::Spelling{parent, name});
  entry.attr.st_ino = entry.ino;
  entry.entry_timeout = KeepsName(canonical, name, lasting) ? served.CacheSeconds : 0;
  entry.attr_timeout = lasting ? served.CacheSeconds : 0;
  if (created != nullptr) {
    served.Nodes.Opened(entry.ino, created->fh);
    fuse_reply_create(request, &entry, created);
  } else {
    fuse_reply_entry(request, &entry);
  }
}

// The path of a node and the handle to answer for it: the given one, or,
// for a node whose file is gone, one open on it.
struct Target {
  std::optional<std::string> Path;
  std::optional<std::uint64_t> Handle;
};
std::optional<Target> TargetOf(Served& served, fuse_ino_t node, const fuse_file_info* info) {
  Target target{served.Nodes.PathOf(node), info != nullptr ? std::optional(info->fh) : std::nullopt};
  if (!target.Path && !target.Handle) target.Handle = served.Nodes.AnyHandle(node);
  if (!target.Path && !target.Handle) return std::nullopt;
  return target;
}
const char* PathText(const Target& target) { return target.Path ? target.Path->c_str() : nullptr; }

void ReplyAttributes(fuse_req_t request, Served& served, fuse_ino_t node, const Target& target) {
  struct stat attributes {};
  const int result =
      Guarded([&] { return served.Image.GetAttributes(PathText(target), target.Handle, attributes); });
  if (result != 0) return ReplyError(request, served, result);
  Settle(served);
  attributes.st_ino = node;
  // A file not yet on the disk is asked again each time.
  const bool lasting = !target.Path || served.Nodes.PathOf(node) == target.Path;
  fuse_reply_attr(request, &attributes, lasting ? served.CacheSeconds : 0);
}

// A folder's entries from `offset` on, as many as fit in `size`; with
// `plus` each with its node and attributes (a lookup of each, which the
// kernel forgets in time), so that cp -r and ls -l need no lookup of their
// own. The folder is read at its start, and again at a rewind.
void ReplyFolder(fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset, fuse_file_info* info,
                 bool plus) {
  Served& served = Of(request);
  const auto folder = served.Folders.find(info->fh);
  const std::optional<std::string> path = served.Nodes.PathOf(node);
  if (folder == served.Folders.end()) return ReplyError(request, served, -EBADF);
  if (!path) return ReplyError(request, served, kStale);
  std::vector<Served::Entry>& entries = folder->second;
  if (offset == 0) {
    entries.clear();
    std::uint64_t user = 0;
    int result = Guarded([&] { return served.Image.OpenFolder(path->c_str(), user); });
    if (result == 0) {
      result = Guarded([&] {
        return served.Image.ReadFolder(user, [&](const std::string& name, const struct stat& attributes) {
          entries.push_back({name, attributes, {}, true});
        });
      });
    }
    if (result != 0) return ReplyError(request, served, result);
    for (Served::Entry& entry : entries) {
      if (entry.Name == "." || entry.Name == "..") continue;
      struct stat ignored {};
      if (Guarded([&] {
            return served.Image.Identify(Join(*path, entry.Name.c_str()).c_str(), entry.Canonical, ignored,
                                         entry.Lasting);
          }) != 0) {
        entry.Canonical.clear();
      }
    }
  }
  const std::unique_ptr<char[]> buffer(new char[size]);
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(offset); i < entries.size(); ++i) {
    Served::Entry& entry = entries[i];
    const bool dot = entry.Name == "." || entry.Name == "..";
    fuse_entry_param about{};
    about.attr = entry.Attributes;
    about.ino = dot ? (entry.Name == "." ? node : MountNodes::kRoot)
                    : entry.Canonical.empty() ? 0 : served.Nodes.Enter(entry.Canonical, false);
    about.attr.st_ino = about.ino != 0 ? about.ino : 1;
    about.entry_timeout = !dot && KeepsName(entry.Canonical, entry.Name, entry.Lasting) ? served.CacheSeconds : 0;
    about.attr_timeout = entry.Lasting ? served.CacheSeconds : 0;
    // An entry of no node (gone since the folder was read) is listed
    // without one: the kernel looks it up when it is used.
    const bool withNode = plus && !dot && about.ino != 0;
    if (!withNode) about.ino = 0;
    const std::size_t needed =
        plus ? fuse_add_direntry_plus(request, buffer.get() + used, size - used, entry.Name.c_str(), &about,
                                      static_cast<off_t>(i + 1))
             : fuse_add_direntry(request, buffer.get() + used, size - used, entry.Name.c_str(), &about.attr,
                                 static_cast<off_t>(i + 1));
    if (needed > size - used) break;
    used += needed;
    if (withNode) served.Nodes.Enter(entry.Canonical, true, MountNodes::Spelling{node, entry.Name});
  }
  Settle(served);
  fuse_reply_buf(request, buffer.get(), used);
}

void Init(void*, fuse_conn_info* connection) {
  // Every write reaches the image's files at once, so that one that does
  // not fit fails in its own call; O_TRUNC comes with the open, so that
  // the file is cut in memory and not on the disk first.
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.destroy = [](void* data) {
    Guarded([data] {
      static_cast<Served*>(data)->Image.SaveOpenFiles();
      return 0;
    });
  };
  ops.lookup = [](fuse_req_t request, fuse_ino_t parent, const char* name) {
    ReplyEntry(request, Of(request), parent, name);
  };
  ops.forget = [](fuse_req_t request, fuse_ino_t node, std::uint64_t count) {
    Of(request).Nodes.Forget(node, count);
    fuse_reply_none(request);
  };
  ops.forget_multi = [](fuse_req_t request, std::size_t count, fuse_forget_data* forgets) {
    for (std::size_t i = 0; i < count; ++i) Of(request).Nodes.Forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(request);
  };
  ops.getattr = [](fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    Served& served = Of(request);
    const std::optional<Target> target = TargetOf(served, node, info);
    if (!target) return ReplyError(request, served, kStale);
    ReplyAttributes(request, served, node, *target);
  };
  ops.setattr = [](fuse_req_t request, fuse_ino_t node, struct stat* wanted, int what, fuse_file_info* info) {
    Served& served = Of(request);
    const std::optional<Target> target = TargetOf(served, node, info);
    if (!target) return ReplyError(request, served, kStale);
    volume::MountTree& image = served.Image;
    const char* path = PathText(*target);
    int result = Guarded([&] {
      if ((what & FUSE_SET_ATTR_MODE) != 0) {
        if (const int error = image.ChangeMode(path, target->Handle, wanted->st_mode); error != 0) return error;
      }
      if ((what & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
        const uid_t owner = (what & FUSE_SET_ATTR_UID) != 0 ? wanted->st_uid : static_cast<uid_t>(-1);
        const gid_t group = (what & FUSE_SET_ATTR_GID) != 0 ? wanted->st_gid : static_cast<gid_t>(-1);
        if (const int error = image.ChangeOwner(path, owner, group); error != 0) return error;
      }
      if ((what & FUSE_SET_ATTR_SIZE) != 0) {
        if (const int error = image.Truncate(path, target->Handle, wanted->st_size); error != 0) return error;
      }
      if ((what & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW)) !=
          0) {
        const auto time = [&](int given, int now, const struct timespec& value) -> struct timespec {
          if ((what & now) != 0) return {0, UTIME_NOW};
          if ((what & given) != 0) return value;
          return {0, UTIME_OMIT};
        };
        const struct timespec times[2] = {time(FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, wanted->st_atim),
                                          time(FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, wanted->st_mtim)};
        if (const int error = image.SetTimes(path, target->Handle, times); error != 0) return error;
      }
      return 0;
    });
    if (result != 0) return ReplyError(request, served, result);
    ReplyAttributes(request, served, node, *target);
  };
  ops.opendir = [](fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    std::uint64_t user = 0;
    const int result = Guarded([&] { return served.Image.OpenFolder(path->c_str(), user); });
    if (result != 0) return ReplyError(request, served, result);
    info->fh = served.NextFolder++;
    served.Folders[info->fh];
    Settle(served);
    fuse_reply_open(request, info);
  };
  ops.readdir = [](fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset, fuse_file_info* info) {
    ReplyFolder(request, node, size, offset, info, false);
  };
  ops.readdirplus = [](fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset, fuse_file_info* info) {
    ReplyFolder(request, node, size, offset, info, true);
  };
  ops.releasedir = [](fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    Of(request).Folders.erase(info->fh);
    fuse_reply_err(request, 0);
  };
  ops.mkdir = [](fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
    Served& served = Of(request);
    const std::optional<std::string> folder = served.Nodes.PathOf(parent);
    if (!folder) return ReplyError(request, served, kStale);
    const int result = Guarded([&] { return served.Image.MakeFolder(Join(*folder, name).c_str()); });
    if (result != 0) return ReplyError(request, served, result);
    ReplyEntry(request, served, parent, name);
  };
  // rmdir and unlink: the node of what went names nothing from now on.
  const auto remove = [](fuse_req_t request, fuse_ino_t parent, const char* name, bool folder) {
    Served& served = Of(request);
    const std::optional<std::string> in = served.Nodes.PathOf(parent);
    if (!in) return ReplyError(request, served, kStale);
    const std::string path = Join(*in, name);
    const std::optional<std::string> canonical = CanonicalOf(served, path);
    const int result = Guarded([&] {
      return folder ? served.Image.RemoveFolder(path.c_str()) : served.Image.Unlink(path.c_str());
    });
    if (result == 0 && canonical) Forsake(served, *canonical);
    ReplyError(request, served, result);
  };
  static const auto removeFile = remove;
  ops.unlink = [](fuse_req_t request, fuse_ino_t parent, const char* name) { removeFile(request, parent, name, false); };
  ops.rmdir = [](fuse_req_t request, fuse_ino_t parent, const char* name) { removeFile(request, parent, name, true); };
  ops.rename = [](fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                  unsigned int flags) {
    Served& served = Of(request);
    const std::optional<std::string> fromFolder = served.Nodes.PathOf(parent);
    const std::optional<std::string> toFolder = served.Nodes.PathOf(newParent);
    if (!fromFolder || !toFolder) return ReplyError(request, served, kStale);
    const std::string from = Join(*fromFolder, name);
    const std::string to = Join(*toFolder, newName);
    const std::optional<std::string> source = CanonicalOf(served, from);
    const std::optional<std::string> replaced = CanonicalOf(served, to);
    const int result = Guarded([&] { return served.Image.Rename(from.c_str(), to.c_str(), flags); });
    if (result == 0 && source) {
      if (replaced && replaced != source) Forsake(served, *replaced);
      // Renamed under another spelling while the kernel keeps the file's
      // own: that name would lead to the moved file. Without handles the
      // node goes stale (the moved file is found anew); with handles it
      // moves along, so that they and the new opens share one node, and
      // the kept name is dropped by the notifier.
      const bool keptOwn = name != LastPart(*source) &&
                           served.Nodes.HasSpelling(*source, MountNodes::Spelling{parent, LastPart(*source)});
      if (keptOwn && !served.Nodes.HasHandles(*source)) {
        Forsake(served, *source);
      } else if (const std::optional<std::string> now = CanonicalOf(served, to)) {
        DropSpellings(served, served.Nodes.Moved(*source, *now));
      }
    }
    ReplyError(request, served, result);
  };
  // No links, no special files: CP/M has only files.
  ops.link = [](fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(request, EPERM); };
  ops.symlink = [](fuse_req_t request, const char*, fuse_ino_t, const char*) { fuse_reply_err(request, EPERM); };
  ops.mknod = [](fuse_req_t request, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(request, EPERM); };
  ops.open = [](fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    bool cached = false;
    std::uint64_t handle = 0;
    const int result = Guarded([&] { return served.Image.Open(path->c_str(), info->flags, handle, cached); });
    if (result != 0) return ReplyError(request, served, result);
    info->fh = handle;
    // Else the kernel drops what it kept of the file's pages at this open.
    info->keep_cache = cached ? 1 : 0;
    // Closing a handle open only for reading changes nothing, so the
    // kernel need not wait for a flush at each close (cp closes every
    // file it copies out).
    info->noflush = (info->flags & O_ACCMODE) == O_RDONLY && (info->flags & O_TRUNC) == 0 ? 1 : 0;
    served.Nodes.Opened(node, handle);
    Settle(served);
    if (fuse_reply_open(request, info) != 0) {
      served.Image.Release(handle);
      served.Nodes.Closed(node, handle);
    }
  };
  ops.create = [](fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* info) {
    Served& served = Of(request);
    const std::optional<std::string> folder = served.Nodes.PathOf(parent);
    if (!folder) return ReplyError(request, served, kStale);
    std::uint64_t handle = 0;
    const int result =
        Guarded([&] { return served.Image.Create(Join(*folder, name).c_str(), mode, info->flags, handle); });
    if (result != 0) return ReplyError(request, served, result);
    info->fh = handle;
    ReplyEntry(request, served, parent, name, info);
  };
  ops.read = [](fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* info) {
    Served& served = Of(request);
    // Not cleared first: the tree fills what it answers with.
    const std::unique_ptr<char[]> buffer(new char[size]);
    const int result = Guarded([&] { return served.Image.Read(info->fh, buffer.get(), size, offset); });
    if (result < 0) return ReplyError(request, served, result);
    Settle(served);
    fuse_reply_buf(request, buffer.get(), static_cast<std::size_t>(result));
  };
  ops.write = [](fuse_req_t request, fuse_ino_t, const char* bytes, std::size_t size, off_t offset,
                 fuse_file_info* info) {
    Served& served = Of(request);
    const int result = Guarded([&] { return served.Image.Write(info->fh, bytes, size, offset); });
    if (result < 0) return ReplyError(request, served, result);
    Settle(served);
    fuse_reply_write(request, static_cast<std::size_t>(result));
  };
  ops.flush = [](fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    Served& served = Of(request);
    ReplyError(request, served, Guarded([&] { return served.Image.Flush(info->fh); }));
  };
  ops.fsync = [](fuse_req_t request, fuse_ino_t, int, fuse_file_info* info) {
    Served& served = Of(request);
    ReplyError(request, served, Guarded([&] { return served.Image.Sync(info->fh); }));
  };
  ops.release = [](fuse_req_t request, fuse_ino_t node, fuse_file_info* info) {
    Served& served = Of(request);
    Guarded([&] {
      served.Image.Release(info->fh);
      return 0;
    });
    served.Nodes.Closed(node, info->fh);
    ReplyError(request, served, 0);
  };
  ops.statfs = [](fuse_req_t request, fuse_ino_t) {
    Served& served = Of(request);
    struct statvfs status {};
    const int result = Guarded([&] { return served.Image.FileSystemStatus(status); });
    if (result != 0) return ReplyError(request, served, result);
    Settle(served);
    fuse_reply_statfs(request, &status);
  };
  ops.getxattr = [](fuse_req_t request, fuse_ino_t node, const char* name, std::size_t size) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    std::vector<char> value(size);
    const int result = Guarded([&] { return served.Image.GetAttribute(path->c_str(), name, value.data(), size); });
    if (result < 0) return ReplyError(request, served, result);
    Settle(served);
    if (size == 0) return static_cast<void>(fuse_reply_xattr(request, static_cast<std::size_t>(result)));
    fuse_reply_buf(request, value.data(), static_cast<std::size_t>(result));
  };
  ops.listxattr = [](fuse_req_t request, fuse_ino_t node, std::size_t size) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    std::vector<char> list(size);
    const int result = Guarded([&] { return served.Image.ListAttributes(path->c_str(), list.data(), size); });
    if (result < 0) return ReplyError(request, served, result);
    Settle(served);
    if (size == 0) return static_cast<void>(fuse_reply_xattr(request, static_cast<std::size_t>(result)));
    fuse_reply_buf(request, list.data(), static_cast<std::size_t>(result));
  };
  ops.setxattr = [](fuse_req_t request, fuse_ino_t node, const char* name, const char* value, std::size_t size,
                    int flags) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    ReplyError(request, served,
               Guarded([&] { return served.Image.SetAttribute(path->c_str(), name, value, size, flags); }));
  };
  ops.removexattr = [](fuse_req_t request, fuse_ino_t node, const char* name) {
    Served& served = Of(request);
    const std::optional<std::string> path = served.Nodes.PathOf(node);
    if (!path) return ReplyError(request, served, kStale);
    ReplyError(request, served, Guarded([&] { return served.Image.RemoveAttribute(path->c_str(), name); }));
  };
  return ops;
}

// A value of a -o option: commas and backslashes escaped.
std::string OptionValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ',' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

int ServeMount(Context& context, volume::MountTree& image, const FuseSettings& settings) {
  logContext = &context;
  logWhere = settings.MountPoint;
  fuse_set_log_func(LogFromFuse);

  std::vector<std::string> arguments = {"morvak-cli", "-o",
                                        "fsname=" + OptionValue(settings.Source) +
                                            ",subtype=morvak,default_permissions" + (settings.ReadOnly ? ",ro" : "")};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  static const fuse_lowlevel_ops operations = Operations();
  Served served(image);
  fuse_session* const session = fuse_session_new(&args, &operations, sizeof operations, &served);
  fuse_opt_free_args(&args);
  if (session == nullptr) return kExitFailed;
  if (fuse_session_mount(session, settings.MountPoint.c_str()) != 0) {
    fuse_session_destroy(session);
    return kExitFailed;
  }

  std::optional<SystemLog> systemLog;
  std::streambuf* const terminal = context.Err.rdbuf();
  if (!settings.Foreground) {
    // The first process exits 0 here once the second has taken over.
    fuse_daemonize(0);
    context.Err.rdbuf(&systemLog.emplace());
  }
  // Started after the fork, which keeps no thread but the caller.
  served.Session = session;
  served.Notify = std::make_unique<Notifier>(session);
  // Ctrl-C and the other signals end the loop and so unmount; libfuse
  // takes only signals whose action is the default one.
  platform::LeaveSignalsToTheCommand();
  const bool handled = fuse_set_signal_handlers(session) == 0;
  const int ended = fuse_session_loop(session);
  if (handled) fuse_remove_signal_handlers(session);
  served.Notify.reset();
  served.Session = nullptr;
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  if (ended < 0) Report(context, settings.MountPoint, std::string("the mount failed: ") + std::strerror(-ended));
  context.Err.rdbuf(terminal);
  logContext = nullptr;
  fuse_set_log_func(nullptr);
  // A signal that ended it (a positive number) is the way to end it.
  return ended < 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
