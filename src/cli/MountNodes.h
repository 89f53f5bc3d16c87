#pragma once
// The numbers by which the kernel knows the files and folders of a mount
// (its nodes), for the adapter over libfuse's low-level calls. One file is
// one node whatever spelling reached it: a node stands for the one path
// volume::MountTree::Lookup gives, so that the kernel keeps one copy of a
// file's pages and size, however many names it was asked by. Nothing here
// knows FUSE.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cli {

class MountNodes {
 public:
  // The mount point itself, as the kernel numbers it.
  static constexpr std::uint64_t kRoot = 1;

  // A name in a folder by which the kernel reached a node.
  using Spelling = std::pair<std::uint64_t, std::string>;

  MountNodes();

  // The node of `path`, made at its first use. `lookup`: the kernel now
  // holds one more reference, which it gives back by Forget; `spelling`,
  // where given, is the name it asked by.
  std::uint64_t Enter(const std::string& path, bool lookup, std::optional<Spelling> spelling = std::nullopt);
  // The path of a node, or nothing where its file was removed or replaced
  // (it still stands for the handles open on it) or the node is unknown.
  std::optional<std::string> PathOf(std::uint64_t node) const;
  std::optional<std::uint64_t> Find(const std::string& path) const;
  void Forget(std::uint64_t node, std::uint64_t count);

  // The file of `path` was removed or replaced: its node names nothing
  // from now on. The spellings the kernel may keep for it, to be dropped.
  std::vector<Spelling> Gone(const std::string& path);
  // The file or folder `from` is `to` now, and what is inside a folder
  // moves with it. The spellings of the old names, to be dropped.
  std::vector<Spelling> Moved(const std::string& from, const std::string& to);

  // The handles open on a node: a node whose file is gone answers for the
  // file as its handles see it.
  void Opened(std::uint64_t node, std::uint64_t handle);
  void Closed(std::uint64_t node, std::uint64_t handle);
  std::optional<std::uint64_t> AnyHandle(std::uint64_t node) const;
  // Whether the kernel was given the node of `path` under `spelling`, and
  // whether handles are open on it.
  bool HasSpelling(const std::string& path, const Spelling& spelling) const;
  bool HasHandles(const std::string& path) const;

 private:
  struct Node {
    std::optional<std::string> Path;
    std::uint64_t Lookups = 0;
    std::set<Spelling> Spellings;
    std::set<std::uint64_t> Handles;
  };
  // A node that names nothing, is held by no lookup and no handle goes.
  void DropIfUnused(std::uint64_t node);

  std::map<std::uint64_t, Node> nodes_;
  std::map<std::string, std::uint64_t> byPath_;
  std::uint64_t next_ = kRoot + 1;
};

}  // namespace cli
