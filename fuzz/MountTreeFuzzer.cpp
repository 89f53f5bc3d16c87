// The mount's tree without FUSE, in process over the host: a sequence of
// file-system calls decoded from the input on an image from the input,
// done beside a model of the files (each name a file, each handle on the
// file it opened, a rename or removal leaving the handles on theirs).
// Nothing may crash or leak; every read gives what the model holds; a
// refused call changes no byte of the image; once every handle is closed
// the image is free of damage (where it was sound) and holds what the
// model holds, and every other file as it was. A file whose write or
// truncation or save failed is left out of the comparison from then on
// (such a file is dropped whole or kept as last saved), and so are the
// names that lead to it, until a call shows whether they are there.
//
// Input: byte 0 the layout, by its place in the registry; byte 1 the count
// of calls, 4 bytes each, that follow; the rest is the CP/M area in CP/M's
// sector order, directory first, laid into an image of 0xE5 bytes with
// the layout's marks.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "cpm/Check.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "image/Layouts.h"
#include "volume/MountTree.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kNames[] = {"A.TXT", "B.BIN", "C", "D.DAT"};
constexpr std::size_t kNameCount = 4;
constexpr std::size_t kCallSize = 4;

const image::DiskFormat& Layout(std::uint8_t byte) {
  const std::span<const image::DiskFormat* const> layouts = image::Layouts();
  return *layouts[byte % layouts.size()];
}

Bytes MakeImage(const image::DiskFormat& format, const std::uint8_t* data, std::size_t size) {
  Bytes bytes(format.ImageSizes().front(), 0xE5);
  const auto sector = static_cast<std::size_t>(format.Parameters.SectorSize);
  for (std::size_t n = 0; n < format.SectorOffset.size() && n * sector < size; ++n) {
    const std::size_t count = std::min(sector, size - n * sector);
    std::copy_n(data + n * sector, count, bytes.begin() + format.SectorOffset[n]);
  }
  if (format.WriteOutside != nullptr) format.WriteOutside(bytes);
  std::copy(format.BootMark.begin(), format.BootMark.end(), bytes.begin() + format.BootMarkOffset);
  return bytes;
}

// A file of the model: what its handles and its name see.
struct ModelFile {
  Bytes Content;
  bool Failed = false;  // a write failed for room: not compared from then on
};

struct ModelHandle {
  std::uint64_t Handle;
  std::shared_ptr<ModelFile> File;
  bool Writes;
};

// A name spelled in the case the call's bits say.
std::string Spelled(std::size_t name, std::uint8_t bits) {
  std::string text = kNames[name];
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((bits >> (i % 8) & 1) != 0 && text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
  }
  return "/" + text;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class Run {
 public:
  Run(volume::MountTree& tree, const std::string& image, const image::DiskFormat& format, bool sound)
      : tree_(tree), image_(image), format_(format), sound_(sound), modelled_(sound) {}

  void Start(const cpm::Disk& disk) {
    for (const cpm::File& file : cpm::Files(disk)) {
      Bytes content = ContentOf(disk, file);
      bool ours = false;
      for (std::size_t n = 0; n < kNameCount; ++n) {
        if (file.Name.User != 0 || !SameLetters(file.Name.Name(), kNames[n])) continue;
        ours = true;
        // A name of the calls' in another case on the disk: the calls
        // reach it, and the model does not follow which of two they reach.
        if (file.Name.Name() != kNames[n] || names_.contains(n)) modelled_ = false;
        auto model = std::make_shared<ModelFile>();
        model->Content = content;
        names_[n] = model;
      }
      if (!ours) others_[file.Name.Qualified()] = std::move(content);
    }
  }

  void Call(const std::uint8_t* call) {
    const std::uint8_t kind = call[0] % 8;
    const std::size_t name = call[1] % kNameCount;
    // Every save puts a new file in the image's place: the same file, of
    // the same time and size, is an image nobody wrote.
    const std::string before = Identity();
    const int result = Do(kind, name, call);
    // A refused call changes nothing.
    if (result < 0) FUZZ_CHECK(Identity() == before, "call " + std::to_string(kind));
    if (!sound_) FUZZ_CHECK(Identity() == before, "a change of a damaged image");
  }

  void CloseAll() {
    while (!handles_.empty()) Close(handles_.size() - 1);
  }

  void CheckImage(const Bytes& start) {
    const Bytes now = fuzzing::ReadWholeFile(image_);
    if (!sound_) {
      FUZZ_CHECK(now == start, "a damaged image changed");
      return;
    }
    const cpm::Disk disk = cpm::Disk::Load(now, &format_);
    FUZZ_CHECK(!cpm::AnyDamage(cpm::Check(disk)), "the saved image is damaged");
    std::map<std::string, Bytes> onDisk;
    for (const cpm::File& file : cpm::Files(disk)) onDisk[file.Name.Qualified()] = ContentOf(disk, file);
    for (const auto& [name, content] : others_) {
      const auto found = onDisk.find(name);
      FUZZ_CHECK(found != onDisk.end() && found->second == content, name + ", no file of the calls, changed");
    }
    if (!modelled_) return;
    for (std::size_t n = 0; n < kNameCount; ++n) {
      const std::string qualified = "0:" + std::string(kNames[n]);
      const auto found = onDisk.find(qualified);
      const auto model = names_.find(n);
      if (!Known(n)) continue;
      FUZZ_CHECK((found != onDisk.end()) == (model != names_.end()), qualified + " there or not");
      if (found != onDisk.end()) FUZZ_CHECK(found->second == model->second->Content, qualified + " bytes");
    }
  }

 private:
  int Do(std::uint8_t kind, std::size_t name, const std::uint8_t* call) {
    const std::string path = Spelled(name, call[2]);
    switch (kind) {
      case 0:
      case 1: return Open(name, path, call);
      case 2: return Write(call);
      case 3: return Read(call);
      case 4: return Truncate(name, path, call);
      case 5: return handles_.empty() ? 0 : Close(call[1] % handles_.size());
      case 6: return Rename(name, call);
      default: return Unlink(name, path);
    }
  }

  int Open(std::size_t name, const std::string& path, const std::uint8_t* call) {
    if (handles_.size() >= 6) return 0;
    static constexpr int kModes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    const int mode = kModes[call[3] % 3];
    const bool truncate = (call[3] & 0x10) != 0 && mode != O_RDONLY;
    const bool create = (call[0] & 0x80) != 0;
    const int flags = mode | (truncate ? O_TRUNC : 0) | (create ? O_CREAT : 0);
    std::uint64_t handle = 0;
    bool cached = false;
    const int result = create ? tree_.Create(path.c_str(), 0644, flags, handle)
                              : tree_.Open(path.c_str(), flags, handle, cached);
    const auto model = names_.find(name);
    if (result == -ENOENT && !Known(name)) {
      if (modelled_) Forget(name);
      return result;
    }
    if (result != 0) {
      FUZZ_CHECK(result == -ENOENT || result == -ENOSPC || result == -EFBIG || result == -EROFS || result == -EIO ||
                     result == -EACCES || result == -EEXIST,
                 "open " + path + ": " + std::to_string(result));
      if (result == -ENOENT && Known(name)) FUZZ_CHECK(model == names_.end(), "open of " + path + " which is there");
      return result;
    }
    std::shared_ptr<ModelFile> file = model != names_.end() ? model->second : nullptr;
    if (!file) {
      FUZZ_CHECK(create || !Known(name), "opened " + path + " which is not there");
      file = std::make_shared<ModelFile>();
      names_[name] = file;
    }
    // Reached by a name whose file is not known: not compared.
    if (!Known(name)) file->Failed = true;
    if (truncate) file->Content.clear();
    handles_.push_back({handle, file, mode != O_RDONLY});
    return 0;
  }

  ModelHandle* HandleOf(const std::uint8_t* call) {
    return handles_.empty() ? nullptr : &handles_[call[1] % handles_.size()];
  }

  int Write(const std::uint8_t* call) {
    ModelHandle* handle = HandleOf(call);
    if (handle == nullptr) return 0;
    const std::size_t offset = static_cast<std::size_t>(call[2]) * 97;
    const std::size_t size = static_cast<std::size_t>(call[3]) * 61 + 1;
    const Bytes bytes = Pattern(size, call[3]);
    const int result = tree_.Write(handle->Handle, reinterpret_cast<const char*>(bytes.data()), size,
                                   static_cast<off_t>(offset));
    if (!handle->Writes) {
      FUZZ_CHECK(result == -EBADF, "a write through a handle open for reading: " + std::to_string(result));
      return result;
    }
    if (result < 0) {
      FUZZ_CHECK(result == -ENOSPC || result == -EFBIG || result == -EIO || handle->File->Failed,
                 "write: " + std::to_string(result));
      Fail(handle->File);
      return result;
    }
    FUZZ_CHECK(result == static_cast<int>(size), "a short write");
    Bytes& content = handle->File->Content;
    if (content.size() < offset + size) content.resize(offset + size, 0);
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
  }

  int Read(const std::uint8_t* call) {
    ModelHandle* handle = HandleOf(call);
    if (handle == nullptr) return 0;
    const std::size_t offset = static_cast<std::size_t>(call[2]) * 89;
    const std::size_t size = static_cast<std::size_t>(call[3]) * 67 + 1;
    std::vector<char> buffer(size);
    const int result = tree_.Read(handle->Handle, buffer.data(), size, static_cast<off_t>(offset));
    if (handle->File->Failed || !modelled_) return 0;
    const Bytes& content = handle->File->Content;
    const std::size_t expected = offset >= content.size() ? 0 : std::min(size, content.size() - offset);
    FUZZ_CHECK(result == static_cast<int>(expected),
               "read " + std::to_string(result) + " of " + std::to_string(expected) + " bytes");
    FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + result,
                          reinterpret_cast<const char*>(content.data()) + std::min(offset, content.size())),
               "read other bytes than written");
    return 0;
  }

  int Truncate(std::size_t name, const std::string& path, const std::uint8_t* call) {
    const std::size_t size = static_cast<std::size_t>(call[3]) * 131;
    ModelHandle* handle = (call[0] & 0x80) != 0 ? HandleOf(call) : nullptr;
    std::shared_ptr<ModelFile> file;
    int result = 0;
    if (handle != nullptr) {
      if (!handle->Writes) return 0;  // the system refuses it before the mount
      file = handle->File;
      result = tree_.Truncate(nullptr, handle->Handle, static_cast<off_t>(size));
    } else {
      const auto model = names_.find(name);
      file = model != names_.end() ? model->second : nullptr;
      result = tree_.Truncate(path.c_str(), std::nullopt, static_cast<off_t>(size));
      if (!file) {
        FUZZ_CHECK(result == -ENOENT || result == -EROFS || result == -EIO || !Known(name), "truncate of nothing");
        return result;
      }
    }
    if (result != 0) {
      if (result == -ENOSPC || result == -EFBIG || result == -EIO) Fail(file);
      return result;
    }
    file->Content.resize(size, 0);
    return 0;
  }

  int Close(std::size_t index) {
    const ModelHandle handle = handles_[index];
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(index));
    const int result = tree_.Flush(handle.Handle);
    tree_.Release(handle.Handle);
    if (result != 0) Fail(handle.File);
    return 0;
  }

  int Rename(std::size_t name, const std::uint8_t* call) {
    const std::size_t to = call[3] % kNameCount;
    const int result = tree_.Rename(Spelled(name, call[2]).c_str(), Spelled(to, call[3]).c_str(), 0);
    const auto source = names_.find(name);
    if (result != 0) {
      if (result == -ENOENT && Known(name)) FUZZ_CHECK(source == names_.end(), "rename of a file that is there");
      if (result == -ENOENT && !Known(name) && modelled_) Forget(name);
      return result;
    }
    if (to == name) return 0;
    if (source == names_.end()) {
      FUZZ_CHECK(!Known(name), "rename of nothing");
      names_[to] = std::make_shared<ModelFile>();
      names_[to]->Failed = true;
    } else {
      names_[to] = source->second;
    }
    if (Known(name)) {
      unknown_.erase(to);
    } else {
      unknown_.insert(to);
    }
    Forget(name);
    return 0;
  }

  int Unlink(std::size_t name, const std::string& path) {
    const int result = tree_.Unlink(path.c_str());
    const auto model = names_.find(name);
    if (result != 0) {
      if (result == -ENOENT && Known(name)) FUZZ_CHECK(model == names_.end(), "unlink of a file that is there");
      if (result == -ENOENT && modelled_) Forget(name);
      return result;
    }
    FUZZ_CHECK(model != names_.end() || !Known(name), "unlink of nothing");
    Forget(name);
    return 0;
  }

  std::string Identity() const {
    struct stat status {};
    if (::stat(image_.c_str(), &status) != 0) return "gone";
    return std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":" +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
  }
  bool Known(std::size_t name) const { return modelled_ && !unknown_.contains(name); }
  // Shown to be not there.
  void Forget(std::size_t name) {
    names_.erase(name);
    unknown_.erase(name);
  }
  // The file's changes ended: it and the names that lead to it are not
  // compared any more.
  void Fail(const std::shared_ptr<ModelFile>& file) {
    file->Failed = true;
    for (const auto& [name, model] : names_) {
      if (model == file) unknown_.insert(name);
    }
  }

  static Bytes ContentOf(const cpm::Disk& disk, const cpm::File& file) {
    Bytes content;
    cpm::ReadFile(disk, file,
                  [&](std::span<const std::uint8_t> piece) { content.insert(content.end(), piece.begin(), piece.end()); });
    return content;
  }
  static bool SameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
  }

  volume::MountTree& tree_;
  const std::string image_;
  const image::DiskFormat& format_;
  const bool sound_;
  // Where the image is damaged every change fails, some at a close the
  // caller does not hear of: only the image's bytes are compared then.
  bool modelled_;
  std::map<std::string, Bytes> others_;
  std::set<std::size_t> unknown_;
  std::map<std::size_t, std::shared_ptr<ModelFile>> names_;
  std::vector<ModelHandle> handles_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const image::DiskFormat& format = Layout(data[0]);
  const std::size_t calls = std::min<std::size_t>(data[1], (size - 2) / kCallSize);
  const std::size_t area = 2 + calls * kCallSize;
  const Bytes start = MakeImage(format, data + area, size - area);
  const fuzzing::RunFolder& folder = fuzzing::RunFolder::Fresh();
  const std::string image = folder.File("image.img");
  fuzzing::WriteWholeFile(image, start);

  std::optional<cpm::Disk> disk;
  try {
    disk = cpm::Disk::Load(start, &format);
  } catch (const std::exception&) {
  }
  const bool sound = disk && !cpm::AnyDamage(cpm::Check(*disk));
  // The image's folder and the image alone may be written.
  fuzzing::GuardedFileSystem host({folder.Root()}, {image});
  {
    volume::MountTree tree(host, image, volume::MountOptions{false, false, 0, 0, &format}, volume::MountNotices{});
    Run run(tree, image, format, sound);
    if (disk) run.Start(*disk);
    for (std::size_t i = 0; i < calls; ++i) run.Call(data + 2 + i * kCallSize);
    run.CloseAll();
    tree.SaveOpenFiles();
    run.CheckImage(start);
  }
  FUZZ_CHECK(host.OpenFiles() == 0, "files left open");
  return 0;
}
