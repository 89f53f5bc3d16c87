// Damaged and unreadable disks, as the real morvak-cli meets them: images
// whose error bytes mark sectors the drive could not read, on every layout
// of the tests' table, judged by cpmtools for the bytes that were read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"

namespace {

using testing_support::CommandResult;
using testing_support::HostFileSpec;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDataChecksum = 5;  // the drive's error 23
constexpr std::uint8_t kNoSync = 3;        // 21

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An image of the layout's largest size, with error bytes: every sector
// read, until a test marks some.
class ErrorBytesTest : public testing_support::LayoutTest {
 protected:
  std::vector<HostFileSpec> Files() const {
    return {{"keep.txt", PatternBytes(3000, 1)}, {"big.dat", PatternBytes(layout_.LargeFile, 2)}};
  }

  Bytes WithErrorBytes(Bytes image) const {
    const std::size_t size = layout_.Sizes.back();
    sectors_ = size / 257;
    for (std::size_t i = image.size(); i < sectors_ * 256; ++i) image.push_back(testing_support::OutsideByte(i));
    image.resize(sectors_ * 256, 0);
    image.insert(image.end(), sectors_, 1);
    return image;
  }

  // The byte offset of the 256 bytes `part` of unit `unit`.
  std::size_t PlaceOf(int unit, int part = 0) const {
    return layout_.AreaPlaces()[static_cast<std::size_t>(unit * layout_.BlockSize / 256 + part)];
  }
  void Mark(Bytes& image, std::size_t offset, std::uint8_t code) const { image[sectors_ * 256 + offset / 256] = code; }
  // The track and sector of the drive that hold byte `offset`.
  std::pair<int, int> TrackAndSector(std::size_t offset) const {
    int track = 1;
    std::size_t start = 0;
    for (const int sectors : layout_.SectorsOnTrack) {
      const std::size_t end = start + static_cast<std::size_t>(sectors) * 256;
      if (offset < end) return {track, static_cast<int>((offset - start) / 256)};
      start = end;
      ++track;
    }
    return {track + static_cast<int>((offset - start) / (17 * 256)), static_cast<int>((offset - start) % (17 * 256) / 256)};
  }
  nlohmann::json FileOf(const nlohmann::json& listing, const std::string& name) const {
    for (const nlohmann::json& file : listing.at("files")) {
      if (file.at("name") == name) return file;
    }
    ADD_FAILURE() << "no " << name;
    return {};
  }
  int FirstUnitOf(const nlohmann::json& listing, const std::string& name) const {
    return FileOf(listing, name).at("units").at(0).get<int>();
  }

  mutable std::size_t sectors_ = 0;
};

// A sector of a file's data that the drive could not read: the file is
// listed with it, given out whole as the image holds it with the sectors
// named and exit 1, refused by copy; the check fails over it, but a change
// goes ahead and keeps the error bytes of what it does not write, while a
// free unit marked unreadable that a change writes anew is read from then on.
TEST_P(ErrorBytesTest, AFileWithAnUnreadableSectorIsGivenOutWithWhatTheDriveCouldNotRead) {
  Bytes image = WithErrorBytes(oracle_.MakeImage(Files()));
  const std::string clean = Write("clean", image);
  const int unit = FirstUnitOf(Listing(clean), "BIG.DAT");
  const std::size_t place = PlaceOf(unit, 1);
  const auto [track, sector] = TrackAndSector(place);
  Mark(image, place, kDataChecksum);
  const nlohmann::json before = Listing(clean);
  for (int part = 0; part < layout_.BlockSize / 256; ++part) Mark(image, PlaceOf(layout_.Blocks - 1, part), kNoSync);
  const std::string path = Write("marked", image);

  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(FileOf(listing, "BIG.DAT").at("unreadable"),
            nlohmann::json::parse("[{\"unit\": " + std::to_string(unit) + ", \"track\": " + std::to_string(track) +
                                  ", \"sector\": " + std::to_string(sector) + ", \"error\": 23}]"));
  EXPECT_FALSE(FileOf(listing, "KEEP.TXT").contains("unreadable"));
  const std::string where = "track " + std::to_string(track) + ", sector " + std::to_string(sector);
  const CommandResult longListing = Cli({"ls", "-l", path});
  EXPECT_EQ(longListing.ExitStatus, 0);
  EXPECT_TRUE(Has(longListing.Output, where + " (unit " + std::to_string(unit) + ": 23 data checksum)"))
      << longListing.Output;

  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 1) << check.Output;
  EXPECT_TRUE(Has(check.Output, "0:BIG.DAT: its unit " + std::to_string(unit))) << check.Output;
  EXPECT_TRUE(Has(check.Output, "free unit " + std::to_string(layout_.Blocks - 1))) << check.Output;
  EXPECT_FALSE(Has(check.Output, "clean")) << check.Output;

  const CommandResult get = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(get.ExitStatus, 1);
  EXPECT_TRUE(Has(get.Errors, "0:BIG.DAT") && Has(get.Errors, where)) << get.Errors;
  EXPECT_FALSE(Has(get.Errors, "KEEP.TXT")) << get.Errors;
  // The bytes the image holds, all of them: those the drive read are cpmtools' own.
  EXPECT_EQ(ReadWholeFile(Path("out/BIG.DAT")), oracle_.ReadFile(image, "big.dat"));
  EXPECT_EQ(ReadWholeFile(Path("out/KEEP.TXT")), PatternBytes(3000, 1));
  const CommandResult cat = Cli({"cat", path, "big.dat"});
  EXPECT_EQ(cat.ExitStatus, 1);
  EXPECT_EQ(cat.Output.size(), layout_.LargeFile);
  EXPECT_EQ(Cli({"cat", path, "keep.txt"}).ExitStatus, 0);

  const std::string destination = Write("destination", oracle_.MakeImage({}));
  const Bytes destinationBefore = ReadWholeFile(destination);
  const CommandResult copy = Cli({"copy", path, destination});
  EXPECT_EQ(copy.ExitStatus, 1);
  EXPECT_TRUE(Has(copy.Errors, "0:BIG.DAT: not copied")) << copy.Errors;
  EXPECT_EQ(ReadWholeFile(destination), destinationBefore);
  EXPECT_EQ(Cli({"copy", path, "keep.txt", destination}).ExitStatus, 0);

  // A change goes ahead; a file put into every free unit writes the marked one anew.
  const std::size_t room = static_cast<std::size_t>(before.at("freeUnits").get<int>()) * layout_.BlockSize;
  const std::vector<std::string> host = HostFiles("host", {{"fill.dat", PatternBytes(room, 3)}});
  const CommandResult put = Cli({"put", path, host[0]});
  ASSERT_EQ(put.ExitStatus, 0) << put.Errors;
  const Bytes after = ReadWholeFile(path);
  ASSERT_EQ(after.size(), image.size());
  EXPECT_EQ(after[sectors_ * 256 + place / 256], kDataChecksum);
  for (int part = 0; part < layout_.BlockSize / 256; ++part) {
    EXPECT_EQ(after[sectors_ * 256 + PlaceOf(layout_.Blocks - 1, part) / 256], 1) << part;
  }
  EXPECT_FALSE(FileOf(Listing(path), "FILL.DAT").contains("unreadable"));
  EXPECT_EQ(oracle_.ReadFile(after, "fill.dat"), PatternBytes(room, 3));
}

// An unreadable sector of the directory makes the directory untrustworthy:
// the check fails and no change is made; one outside the CP/M area is
// nothing CP/M reads, so nothing names it.
TEST_P(ErrorBytesTest, AnUnreadableDirectorySectorIsDamageAndOneOutsideTheCpmAreaIsNothing) {
  const Bytes image = WithErrorBytes(oracle_.MakeImage(Files()));
  struct Case {
    const char* What;
    std::size_t Offset;
    int CheckStatus;
    int PutStatus;
  };
  const std::vector<bool> area = testing_support::CpmArea(layout_, image.size());
  std::size_t outside = 0;
  while (area[outside]) ++outside;
  const Case cases[] = {{"directory", PlaceOf(0, 1), 1, 1}, {"outside", outside / 256 * 256, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes marked = image;
    Mark(marked, c.Offset, kDataChecksum);
    const std::string path = Write(c.What, marked);
    const CommandResult check = Cli({"check", path});
    EXPECT_EQ(check.ExitStatus, c.CheckStatus) << check.Output;
    EXPECT_EQ(Has(check.Output, "the directory's unit 0 was not read"), c.CheckStatus == 1) << check.Output;
    const std::vector<std::string> host = HostFiles("host", {{"new.txt", PatternBytes(100, 4)}});
    EXPECT_EQ(Cli({"put", path, host[0]}).ExitStatus, c.PutStatus);
    const auto [track, sector] = TrackAndSector(c.Offset);
    const CommandResult dump =
        Cli({"dump", path, "--track", std::to_string(track), "--sector", std::to_string(sector)});
    EXPECT_TRUE(Has(dump.Output, "error byte 0x05: the drive could not read this sector (23 data checksum)"))
        << dump.Output;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ErrorBytesTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

}  // namespace
