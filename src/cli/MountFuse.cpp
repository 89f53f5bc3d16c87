#include "cli/MountFuse.h"

#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <streambuf>
#include <vector>

#include "cli/Common.h"
#include "platform/SignalRemoval.h"

namespace cli {

namespace {

// How long the kernel may keep names and attributes before it asks again:
// what the mount shows follows other programs' changes within a second.
constexpr double kCacheSeconds = 0.5;

volume::MountTree& Image() { return *static_cast<volume::MountTree*>(fuse_get_context()->private_data); }

std::optional<std::uint64_t> HandleOf(const fuse_file_info* info) {
  if (info == nullptr) return std::nullopt;
  return info->fh;
}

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

// Lines of the messages to the system log, once the mount has gone into
// the background and has no terminal.
class SystemLog : public std::streambuf {
 public:
  SystemLog() { ::openlog("morvak-cli", LOG_PID, LOG_USER); }
  ~SystemLog() override {
    Send();
    ::closelog();
  }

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
    if (!line_.empty()) ::syslog(LOG_ERR, "%s", line_.c_str());
    line_.clear();
  }
  std::string line_;
};

void* Init(fuse_conn_info* connection, fuse_config* config) {
  config->entry_timeout = kCacheSeconds;
  config->attr_timeout = kCacheSeconds;
  config->negative_timeout = 0;
  // A file removed while open goes at once (no hidden file that CP/M
  // could not name); its handles are served by number, without a path.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  config->use_ino = 0;
  // Closing a file open only for reading changes nothing: no call for it.
  config->no_rofd_flush = 1;
  // Every write reaches the image's files at once, so that one that does
  // not fit fails in its own call; O_TRUNC comes with the open, so that
  // the file is cut in memory and not on the disk first.
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  return fuse_get_context()->private_data;
}

void Destroy(void* image) {
  Guarded([image] {
    static_cast<volume::MountTree*>(image)->SaveOpenFiles();
    return 0;
  });
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.destroy = Destroy;
  ops.getattr = [](const char* path, struct stat* out, fuse_file_info* info) {
    return Guarded([&] { return Image().GetAttributes(path, HandleOf(info), *out); });
  };
  ops.opendir = [](const char* path, fuse_file_info* info) {
    return Guarded([&] { return Image().OpenFolder(path, info->fh); });
  };
  ops.readdir = [](const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info, fuse_readdir_flags) {
    return Guarded([&] {
      return Image().ReadFolder(info->fh, [&](const std::string& name, const struct stat& attributes) {
        fill(buffer, name.c_str(), &attributes, 0, FUSE_FILL_DIR_PLUS);
      });
    });
  };
  ops.mkdir = [](const char* path, mode_t) { return Guarded([&] { return Image().MakeFolder(path); }); };
  ops.rmdir = [](const char* path) { return Guarded([&] { return Image().RemoveFolder(path); }); };
  ops.unlink = [](const char* path) { return Guarded([&] { return Image().Unlink(path); }); };
  ops.rename = [](const char* from, const char* to, unsigned int flags) {
    return Guarded([&] { return Image().Rename(from, to, flags); });
  };
  // No links, no special files: CP/M has only files.
  ops.link = [](const char*, const char*) { return -EPERM; };
  ops.symlink = [](const char*, const char*) { return -EPERM; };
  ops.mknod = [](const char*, mode_t, dev_t) { return -EPERM; };
  ops.chmod = [](const char* path, mode_t mode, fuse_file_info* info) {
    return Guarded([&] { return Image().ChangeMode(path, HandleOf(info), mode); });
  };
  ops.chown = [](const char* path, uid_t owner, gid_t group, fuse_file_info*) {
    return Guarded([&] { return Image().ChangeOwner(path, owner, group); });
  };
  ops.truncate = [](const char* path, off_t size, fuse_file_info* info) {
    return Guarded([&] { return Image().Truncate(path, HandleOf(info), size); });
  };
  ops.utimens = [](const char* path, const struct timespec times[2], fuse_file_info* info) {
    return Guarded([&] {
      const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
      return Image().SetTimes(path, HandleOf(info), times != nullptr ? times : now);
    });
  };
  ops.open = [](const char* path, fuse_file_info* info) {
    return Guarded([&] {
      bool cached = false;
      const int result = Image().Open(path, info->flags, info->fh, cached);
      // Else the system drops what it kept of the file at this open.
      info->keep_cache = cached ? 1 : 0;
      return result;
    });
  };
  ops.create = [](const char* path, mode_t mode, fuse_file_info* info) {
    return Guarded([&] { return Image().Create(path, mode, info->flags, info->fh); });
  };
  ops.read = [](const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* info) {
    return Guarded([&] { return Image().Read(info->fh, buffer, size, offset); });
  };
  ops.write = [](const char*, const char* buffer, std::size_t size, off_t offset, fuse_file_info* info) {
    return Guarded([&] { return Image().Write(info->fh, buffer, size, offset); });
  };
  ops.flush = [](const char*, fuse_file_info* info) { return Guarded([&] { return Image().Flush(info->fh); }); };
  ops.fsync = [](const char*, int, fuse_file_info* info) { return Guarded([&] { return Image().Sync(info->fh); }); };
  ops.release = [](const char*, fuse_file_info* info) {
    return Guarded([&] {
      Image().Release(info->fh);
      return 0;
    });
  };
  ops.statfs = [](const char*, struct statvfs* out) { return Guarded([&] { return Image().FileSystemStatus(*out); }); };
  ops.getxattr = [](const char* path, const char* name, char* value, std::size_t size) {
    return Guarded([&] { return Image().GetAttribute(path, name, value, size); });
  };
  ops.listxattr = [](const char* path, char* list, std::size_t size) {
    return Guarded([&] { return Image().ListAttributes(path, list, size); });
  };
  ops.setxattr = [](const char* path, const char* name, const char* value, std::size_t size, int flags) {
    return Guarded([&] { return Image().SetAttribute(path, name, value, size, flags); });
  };
  ops.removexattr = [](const char* path, const char* name) {
    return Guarded([&] { return Image().RemoveAttribute(path, name); });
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
  static const fuse_operations operations = Operations();
  fuse* const session = fuse_new(&args, &operations, sizeof operations, &image);
  fuse_opt_free_args(&args);
  if (session == nullptr) return kExitFailed;
  if (fuse_mount(session, settings.MountPoint.c_str()) != 0) {
    fuse_destroy(session);
    return kExitFailed;
  }

  std::optional<SystemLog> systemLog;
  std::streambuf* const terminal = context.Err.rdbuf();
  if (!settings.Foreground) {
    // The first process exits 0 here once the second has taken over.
    fuse_daemonize(0);
    context.Err.rdbuf(&systemLog.emplace());
  }
  fuse_session* const calls = fuse_get_session(session);
  // Ctrl-C and the other signals end the loop and so unmount; libfuse
  // takes only signals whose action is the default one.
  platform::LeaveSignalsToTheCommand();
  const bool handled = fuse_set_signal_handlers(calls) == 0;
  const int ended = fuse_loop(session);
  if (handled) fuse_remove_signal_handlers(calls);
  fuse_unmount(session);
  fuse_destroy(session);
  if (ended < 0) Report(context, settings.MountPoint, std::string("the mount failed: ") + std::strerror(-ended));
  context.Err.rdbuf(terminal);
  logContext = nullptr;
  fuse_set_log_func(nullptr);
  // A signal that ended it (a positive number) is the way to end it.
  return ended < 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
