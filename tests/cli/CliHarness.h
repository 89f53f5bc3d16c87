#pragma once
// What the command-line tests share, for one layout of the tests' table:
// the real program run in the oracle's scratch folder, images that cpmtools
// wrote placed there, host files, and the checks that an image is sound.
// A test of every layout takes the layout's name as its parameter
// (LayoutNames, LayoutTestName: LayoutParams.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "LayoutParams.h"
#include "TestLayouts.h"

namespace testing_support {

class CliHarness {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit CliHarness(const TestLayout& layout) : layout_(layout), oracle_(layout) {}

  CommandResult Cli(std::vector<std::string> args) const { return RunCli(oracle_, std::move(args)); }
  // Runs the command and expects it to work, silently.
  void Ok(const std::vector<std::string>& args) const { ExpectSilentSuccess(Cli(args), args[0]); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  // Writes `bytes` to the scratch folder as NAME and the layout's suffix.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name + layout_.Suffix);
    WriteWholeFile(path, bytes);
    return path;
  }
  // Writes the image cpmtools makes of `files` in the same way.
  std::string Image(const std::string& name, const std::vector<HostFileSpec>& files) const {
    return Write(name, oracle_.MakeImage(files));
  }
  // Writes host files into `folder` and returns their paths.
  std::vector<std::string> HostFiles(const std::string& folder, const std::vector<HostFileSpec>& files) const {
    std::filesystem::create_directories(Path(folder));
    std::vector<std::string> paths;
    for (const HostFileSpec& file : files) {
      paths.push_back(Path(folder + "/" + file.Name));
      WriteWholeFile(paths.back(), file.Bytes);
    }
    return paths;
  }
  // fsck.cpm prints no Error line (it exits 0 even then).
  void ExpectFsckClean(const Bytes& image) const {
    const FsckResult fsck = oracle_.Fsck(image);
    EXPECT_EQ(fsck.ExitStatus, 0) << fsck.Output;
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    EXPECT_EQ(fsck.TotalBlocks, layout_.Blocks) << fsck.Output;
  }
  // fsck.cpm finds nothing, nor does our check.
  void ExpectSound(const std::string& path) const {
    ExpectFsckClean(ReadWholeFile(path));
    const CommandResult check = Cli({"check", path});
    EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  }
  // cpmls -l: every file's user, lower-case name and size, sorted.
  std::vector<CpmSizedFile> CpmtoolsSizes(const std::string& path) const {
    std::vector<CpmSizedFile> files = oracle_.ListSizes(ReadWholeFile(path));
    std::sort(files.begin(), files.end(), BySizedName);
    return files;
  }
  nlohmann::json Listing(const std::string& path) const {
    const CommandResult run = Cli({"ls", "--json", path});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return nlohmann::json::parse(run.Output);
  }
  // The names in the scratch folder's `folder`.
  std::set<std::string> Names(const std::string& folder = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? scratch_.Path() : Path(folder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Every file under `folder` of the scratch folder (all of it for "") with
  // its bytes, folders as "NAME/".
  std::map<std::string, Bytes> Tree(const std::string& folder = "") const {
    const std::string root = folder.empty() ? scratch_.Path() : Path(folder);
    std::map<std::string, Bytes> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = std::filesystem::relative(entry.path(), root).string();
      tree[name + (entry.is_directory() ? "/" : "")] = entry.is_regular_file() ? ReadWholeFile(entry.path()) : Bytes{};
    }
    return tree;
  }
  // `text` with every "{}" replaced by the scratch folder.
  std::string Filled(std::string text) const {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, scratch_.Path());
    return text;
  }

  static bool BySizedName(const CpmSizedFile& a, const CpmSizedFile& b) {
    return std::tie(a.User, a.Name) < std::tie(b.User, b.Name);
  }

 protected:
  const TestLayout& layout_;
  CpmOracle oracle_;
  ScratchDir scratch_;
};

// A test of one layout of the table, named by its parameter.
class LayoutTest : public testing::TestWithParam<std::string>, protected CliHarness {
 protected:
  LayoutTest() : CliHarness(TestLayoutNamed(GetParam())) {}
};

}  // namespace testing_support
