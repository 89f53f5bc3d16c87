/*
 * Keeps two maps in step: byPath_ leads from a current path to its node number, and nodes_ holds
 * what is known under that number. Enter makes nodes, Moved renames them and Gone takes their path
 * away. A node without a path lives on while lookups or handles hold it, and the last Forget or
 * Closed erases it.
 */
#include "cli/MountNodes.h"

namespace cli {

MountNodes::MountNodes() {
  const std::string root(1, '/');
  nodes_[kRoot].Path.emplace(root);
  byPath_.emplace(root, kRoot);
}

std::uint64_t MountNodes::Enter(const std::string& path, bool lookup, std::optional<Spelling> spelling) {
  std::uint64_t id = 0;
  if (const auto found = byPath_.find(path); found != byPath_.end()) {
    id = found->second;
  } else {
    // Numbers only count up, so a dropped node's number isn't handed to another file.
    id = next_++;
    nodes_[id].Path = path;
    byPath_[path] = id;
  }
  Node& node = nodes_[id];
  if (lookup) ++node.Lookups;
  if (spelling) node.Spellings.insert(std::move(*spelling));
  return id;
}

std::optional<std::string> MountNodes::PathOf(std::uint64_t node) const {
  const auto found = nodes_.find(node);
  if (found == nodes_.end()) return std::nullopt;
  return found->second.Path;
}

std::optional<std::uint64_t> MountNodes::Find(const std::string& path) const {
  const auto found = byPath_.find(path);
  if (found == byPath_.end()) return std::nullopt;
  return found->second;
}

void MountNodes::Forget(std::uint64_t node, std::uint64_t count) {
  const auto found = nodes_.find(node);
  if (found == nodes_.end() || node == kRoot) return;
  // The count is unsigned, so it stops at 0: forgetting 5 of 3 lookups leaves 0 rather than
  // wrapping to a huge number.
  found->second.Lookups = count > found->second.Lookups ? 0 : found->second.Lookups - count;
  DropIfUnused(node);
}

std::vector<MountNodes::Spelling> MountNodes::Gone(const std::string& path) {
  const auto found = byPath_.find(path);
  if (found == byPath_.end() || found->second == kRoot) return {};
  const std::uint64_t id = found->second;
  byPath_.erase(found);
  Node& node = nodes_[id];
  node.Path.reset();
  // Copied out before DropIfUnused, which may erase the node and leave the reference dangling.
  std::vector<Spelling> spellings(node.Spellings.begin(), node.Spellings.end());
  node.Spellings.clear();
  DropIfUnused(id);
  return spellings;
}

std::vector<MountNodes::Spelling> MountNodes::Moved(const std::string& from, const std::string& to) {
  std::vector<Spelling> spellings;
  // Without this return, Gone(to) would take the path from the very file being kept.
  if (from == to) return spellings;
  const std::vector<Spelling> replaced = Gone(to);
  spellings.insert(spellings.end(), replaced.begin(), replaced.end());
  // The node itself and, for a folder, every node below it: one file
  // stays one node, its handles and what the kernel keeps of it with it.
  std::vector<std::pair<std::string, std::uint64_t>> moving;
  std::string below = from;
  // The slash keeps siblings out: moving "/a" takes "/a/x" along but not "/ab".
  below.append(1, '/');
  for (const auto& [path, id] : byPath_) {
    if (path == from || path.starts_with(below)) moving.emplace_back(path, id);
  }
  // Works from a collected list, since the loop erases and inserts in byPath_. With "/a" moved to
  // "/b", "/a/x" keeps its tail "/x" and becomes "/b/x".
  for (const auto& [path, id] : moving) {
    byPath_.erase(path);
    std::string moved = to;
    moved.append(path, from.size());
    Gone(moved);
    byPath_[moved] = id;
    Node& node = nodes_[id];
    node.Path = moved;
    // Nodes further down keep their spellings: these pair a folder's number with a name, and
    // neither changes when a folder above moves.
    if (path == from) {
      spellings.insert(spellings.end(), node.Spellings.begin(), node.Spellings.end());
      node.Spellings.clear();
    }
  }
  return spellings;
}

void MountNodes::Opened(std::uint64_t node, std::uint64_t handle) { nodes_[node].Handles.insert(handle); }

void MountNodes::Closed(std::uint64_t node, std::uint64_t handle) {
  const auto found = nodes_.find(node);
  if (found == nodes_.end()) return;
  found->second.Handles.erase(handle);
  DropIfUnused(node);
}

std::optional<std::uint64_t> MountNodes::AnyHandle(std::uint64_t node) const {
  const auto found = nodes_.find(node);
  if (found == nodes_.end() || found->second.Handles.empty()) return std::nullopt;
  return *found->second.Handles.begin();
}

bool MountNodes::HasSpelling(const std::string& path, const Spelling& spelling) const {
  const auto found = byPath_.find(path);
  return found != byPath_.end() && nodes_.at(found->second).Spellings.contains(spelling);
}

bool MountNodes::HasHandles(const std::string& path) const {
  const auto found = byPath_.find(path);
  return found != byPath_.end() && !nodes_.at(found->second).Handles.empty();
}

void MountNodes::DropIfUnused(std::uint64_t node) {
  const auto found = nodes_.find(node);
  // A node with a path stays even at zero lookups and handles, so the same path finds the same
  // number again.
  if (found == nodes_.end() || found->second.Path || found->second.Lookups > 0 || !found->second.Handles.empty()) {
    return;
  }
  nodes_.erase(found);
}

}  // namespace cli
