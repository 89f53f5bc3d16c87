// Clicking a listing line to extract a file, and "Add file", driven through
// the window with scripted boxes and real files in scratch folders, also
// where another program changes the image after the pick.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "CpmOracle.h"
#include "FakeDialogs.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "LockWaiters.h"
#include "ScopedTempFolder.h"
#include "Unit1.h"
#include "c64reader/DirReader.h"
#include "platform/PosixFileSystem.h"
#include "transfer/AddFile.h"
#include "transfer/Extract.h"

using testing_support::Confirm;
using testing_support::ImageBuilder;
using testing_support::Inform;
using testing_support::Prompt;
using testing_support::ScratchDir;
using testing_support::SomeoneWaitsToLock;
using testing_support::Warn;
using Bytes = std::vector<std::uint8_t>;

namespace {

// BIG.DAT of two extents (units 2 and 3, then 4) and README.TXT of three
// records in unit 5, each unit filled with its own byte.
ImageBuilder SampleBuilder() {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "BIG", "DAT", 0, 16, {2, 3}});
  builder.SetEntry(1, {0, "BIG", "DAT", 1, 3, {4}});
  builder.SetEntry(2, {0, "README", "TXT", 0, 3, {5}});
  for (int unit = 2; unit <= 5; ++unit) builder.FillUnit(unit, static_cast<std::uint8_t>(0x40 + unit));
  return builder;
}

Bytes Repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The point a little right of the start of line `line` in the listing.
QPoint LinePoint(TForm1& form, int line) {
  const QTextBlock block = form.Memo1->document()->findBlockByNumber(line);
  return form.Memo1->cursorRect(QTextCursor(block)).center() + QPoint(12, 0);
}

bool IsRoot() { return ::geteuid() == 0; }

std::filesystem::perms Permissions(const std::string& path) { return std::filesystem::status(path).permissions(); }

// Clicks into the listing on line `line`, a little right of its start.
void ClickLine(TForm1& form, int line) {
  QVERIFY(form.Memo1->document()->findBlockByNumber(line).isValid());
  QTest::mouseClick(form.Memo1->viewport(), Qt::LeftButton, {}, LinePoint(form, line));
}

void Select(TForm1& form, int anchor, int position) {
  QTextCursor cursor = form.Memo1->textCursor();
  cursor.setPosition(anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  form.Memo1->setTextCursor(cursor);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const Prompt kExtendMessage = Inform("This is a directory slot extend, use an other entry. Thanks.");

// Where the sample image keeps README.TXT's record count: byte 15 of
// directory entry 2.
constexpr std::int64_t kReadmeRecords = c64reader::DirectoryOffset(2) + 2 * 32 + 15;

// The warnings when the image at the picked path is no longer the one listed.
Prompt ChangedBeforeExtracting(const std::string& picked) {
  return Warn("The image \"" + picked +
              "\" has changed since it was listed: the listing no longer shows what it holds, and nothing is "
              "extracted.\r\nPick the image again with \"Pick D64 file\" to list it as it is now.");
}
Prompt ChangedBeforeWriting(const std::string& picked) {
  return Warn("The image \"" + picked +
              "\" has changed since it was listed: the units the listing shows free may be in use now, and nothing "
              "is written to the image.\r\nPick the image again with \"Pick D64 file\" to write to it.");
}

// The real morvak-cli, run in a scratch folder of its own; its standard output.
std::string Cli(const testing_support::CpmOracle& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), MORVAK_CLI);
  const testing_support::CommandResult run = scratch.RunSplit(args);
  if (run.ExitStatus != 0) qFatal("morvak-cli %s: %s", args[1].c_str(), run.Errors.c_str());
  return run.Output;
}

// Runs `change` on the file at `path` and gives the file its old
// modification time back, so that only what `change` does otherwise tells
// the file from what it was.
void KeepingTheTime(const std::string& path, const std::function<void()>& change) {
  const auto time = std::filesystem::last_write_time(path);
  change();
  std::filesystem::last_write_time(path, time);
}

// Writes `bytes` at `offset` into the file itself, as a program that changes
// an image in place does.
void WriteInPlace(const std::string& path, std::streamoff offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  QVERIFY(file.good());
}

// Puts a new file of `bytes` at `path` in one step, as morvak-cli does.
void ReplaceWith(const std::string& path, const Bytes& bytes, std::optional<std::filesystem::file_time_type> time) {
  const std::string beside = path + ".new";
  testing_support::WriteWholeFile(beside, bytes);
  if (time) std::filesystem::last_write_time(beside, *time);
  std::filesystem::rename(beside, path);
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

class TransferWindowTest : public QObject {
  Q_OBJECT

 private:
  // Each test gets an image folder, a folder for host files, and its own
  // folder for temporary files.
  std::optional<ScratchDir> scratch_;
  std::optional<testing_support::ScopedTempFolder> temp_;
  std::string imageFolder_, hostFolder_, tempFolder_, imagePath_;

  void PickSample(TForm1& form, FakeDialogs& dialogs) {
    dialogs.chosen.push_back(QString::fromStdString(imagePath_));
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(form.DirTable.EntryCount, 3);
  }

  void ShowAndPickSample(TForm1& form, FakeDialogs& dialogs) {
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    PickSample(form, dialogs);
  }

 private slots:
  void init() {
    scratch_.emplace();
    imageFolder_ = scratch_->File("images");
    hostFolder_ = scratch_->File("host");
    tempFolder_ = scratch_->File("tmp");
    for (const auto& folder : {imageFolder_, hostFolder_}) std::filesystem::create_directory(folder);
    temp_.emplace(tempFolder_);
    imagePath_ = SampleBuilder().WriteTo(imageFolder_ + "/sample.d64");
    QDir::setCurrent(QString::fromStdString(hostFolder_));
  }
  void cleanup() {
    QDir::setCurrent(QDir::rootPath());
    temp_.reset();
    scratch_.reset();
  }

  void clickingAFileLineExtractsItIntoTheImagesFolder_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Bytes>("content");
    QTest::newRow("two extents") << 0 << "BIG.DAT"
                                 << Joined({Repeated(1024, 0x42), Repeated(1024, 0x43), Repeated(384, 0x44)});
    QTest::newRow("one extent") << 2 << "README.TXT" << Repeated(384, 0x45);
  }

  void clickingAFileLineExtractsItIntoTheImagesFolder() {
    QFETCH(int, line);
    QFETCH(QString, name);
    QFETCH(Bytes, content);
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);

    ClickLine(form, line);

    const std::string bare = name.toStdString();
    QCOMPARE(dialogs.prompts.seen,
             (std::vector{Confirm("Extract " + bare + " ?"), Inform("File " + bare + " written.")}));
    QVERIFY(dialogs.errors.empty());
    QCOMPARE(testing_support::ReadWholeFile(imageFolder_ + "/" + bare), content);
    QCOMPARE(FilesIn(imageFolder_), (std::vector<std::string>{bare, "sample.d64"}));
    QVERIFY(FilesIn(tempFolder_).empty());
  }

  void clicksThatExtractNothing() {
    FakeDialogs dialogs;
    dialogs.prompts.defaultAnswer = false;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);

    // No to the question.
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, std::vector{Confirm("Extract README.TXT ?")});
    // A further extent's line only says so.
    dialogs.prompts.seen.clear();
    ClickLine(form, 1);
    QCOMPARE(dialogs.prompts.seen, std::vector{kExtendMessage});
    // The empty line after the last entry, and the blank space below it.
    dialogs.prompts.seen.clear();
    ClickLine(form, 3);
    QTest::mouseClick(form.Memo1->viewport(), Qt::LeftButton, {}, QPoint(40, form.Memo1->viewport()->height() - 5));
    QVERIFY(dialogs.prompts.seen.empty());

    QVERIFY(dialogs.errors.empty());
    QCOMPARE(FilesIn(imageFolder_), std::vector<std::string>{"sample.d64"});
    QVERIFY(FilesIn(tempFolder_).empty());
  }

  void theLineIsCountedInTheTextAsItStands() {
    FakeDialogs dialogs;
    dialogs.prompts.defaultAnswer = false;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);
    const int line2 = form.Memo1->document()->findBlockByNumber(2).position();

    // A selection counts from its earlier end, whichever way it was made.
    Select(form, line2 + 4, 3);
    form.Memo1Click();
    Select(form, 3, line2 + 4);
    form.Memo1Click();
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract BIG.DAT ?"), Confirm("Extract BIG.DAT ?")}));

    // A line break typed above the first entry: the line that shows BIG.DAT
    // now stands for slot 1, the one that shows its extent for slot 2.
    dialogs.prompts.seen.clear();
    form.Memo1->moveCursor(QTextCursor::Start);
    QTest::keyClick(form.Memo1, Qt::Key_Return);
    QVERIFY(form.Memo1->document()->findBlockByNumber(1).text().startsWith(QStringLiteral("BIG.DAT")));
    ClickLine(form, 1);
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, (std::vector{kExtendMessage, Confirm("Extract README.TXT ?")}));

    // Shift+Enter breaks the line as Enter does: one more line above.
    dialogs.prompts.seen.clear();
    form.Memo1->moveCursor(QTextCursor::Start);
    QTest::keyClick(form.Memo1, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(form.Memo1->document()->findBlockByNumber(2).text().startsWith(QStringLiteral("BIG.DAT")));
    QVERIFY(!form.Memo1->toPlainText().contains(QChar::LineSeparator));
    ClickLine(form, 1);
    ClickLine(form, 2);
    ClickLine(form, 3);
    QCOMPARE(dialogs.prompts.seen, (std::vector{kExtendMessage, Confirm("Extract README.TXT ?")}));
  }

  // A press inside a selection moves the caret on release: the click acts
  // once the text box has handled the release, so the clicked line counts,
  // not the one the selection started on.
  void aClickInsideASelectionCountsTheClickedLine() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);

    form.Memo1->setFocus();
    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(form.Memo1->textCursor().hasSelection());
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract README.TXT ?"), Inform("File README.TXT written.")}));
    QCOMPARE(testing_support::ReadWholeFile(imageFolder_ + "/README.TXT"), Repeated(384, 0x45));
    QCOMPARE(FilesIn(imageFolder_), (std::vector<std::string>{"README.TXT", "sample.d64"}));

    // The extent's line inside a selection of all three lines.
    dialogs.prompts.seen.clear();
    Select(form, 0, form.Memo1->document()->findBlockByNumber(2).position() + 5);
    ClickLine(form, 1);
    QCOMPARE(dialogs.prompts.seen, std::vector{kExtendMessage});
    QVERIFY(dialogs.errors.empty());
  }

  // A click is a press and a release inside the listing.
  void aPressInsideReleasedElsewhereDoesNothing() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);

    QTest::mousePress(form.Memo1->viewport(), Qt::LeftButton, {}, LinePoint(form, 2));
    QTest::mouseRelease(form.Memo1->viewport(), Qt::LeftButton, {}, QPoint(-30, -30));
    QVERIFY(dialogs.prompts.seen.empty());
    // The next click is a click.
    dialogs.prompts.defaultAnswer = false;
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, std::vector{Confirm("Extract README.TXT ?")});
    QCOMPARE(FilesIn(imageFolder_), std::vector<std::string>{"sample.d64"});
  }

  // The listing shows the directory of the image picked last; with another
  // path in the field a click says so and writes nothing, also where the
  // other image holds a file of the clicked name.
  void aPathTypedAfterThePickGivesTheWarningOnAClick() {
    ImageBuilder other;
    other.SetEntry(0, {0, "README", "TXT", 0, 8, {9}});
    other.FillUnit(9, 0x99);
    const std::string otherPath = other.WriteTo(imageFolder_ + "/other.d64");
    testing_support::WriteWholeFile(imageFolder_ + "/README.TXT", Repeated(10, 0x11));
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);

    form.Edit1->selectAll();
    QTest::keyClicks(form.Edit1, QString::fromStdString(otherPath));
    QCOMPARE(form.Edit1->text().toStdString(), otherPath);
    ClickLine(form, 2);

    QCOMPARE(dialogs.prompts.seen, std::vector{Warn(transfer::ListingOfAnotherImageMessage(imagePath_))});
    QCOMPARE(dialogs.prompts.seen[0].text,
             "The listing belongs to \"" + imagePath_ +
                 "\", the image picked last, not to the image the path field names: nothing is extracted.\r\n"
                 "To extract from the other image, list it with \"Pick D64 file\" first.");
    QCOMPARE(testing_support::ReadWholeFile(imageFolder_ + "/README.TXT"), Repeated(10, 0x11));
    QCOMPARE(FilesIn(imageFolder_), (std::vector<std::string>{"README.TXT", "other.d64", "sample.d64"}));
    QVERIFY(FilesIn(tempFolder_).empty());

    // With the picked image's path back in the field, the click extracts.
    dialogs.prompts.seen.clear();
    form.Edit1->setText(QString::fromStdString(imagePath_));
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract README.TXT ?"), Inform("File README.TXT written.")}));
    QCOMPARE(testing_support::ReadWholeFile(imageFolder_ + "/README.TXT"), Repeated(384, 0x45));
    QVERIFY(dialogs.errors.empty());
  }

  // A chosen file whose folder cannot be made the working directory ends
  // either command with the error box before anything is read: a file of
  // the same name in the old working directory is never opened, and the
  // failed choice is not offered by the next dialog.
  void aChosenFileInAMissingFolderReadsNothing() {
    testing_support::WriteWholeFile(hostFolder_ + "/K1.BIN", Repeated(1500, 0x31));
    const QString goodSource = QString::fromStdString(hostFolder_ + "/K1.BIN");
    const QString missing = QString::fromStdString(scratch_->File("no/such/folder"));
    const QString error = QStringLiteral("Cannot change the working directory to \"") + missing +
                          QStringLiteral("\": No such file or directory");
    platform::PosixFileSystem host;
    testing_support::FaultyFileSystem files(host);  // never told to fail; counts
    FakeDialogs dialogs;
    TForm1 form(&dialogs, &files);
    PickSample(form, dialogs);
    const Bytes image = testing_support::ReadWholeFile(imagePath_);
    // An "Add file" from the host folder leaves it the working directory.
    dialogs.chosen.push_back(goodSource);
    form.BitBtn2Click();
    QVERIFY(dialogs.errors.empty());
    form.CheckBox1->setChecked(true);

    struct Case {
      const char* title;
      QPushButton* button;
    } cases[] = {{"Add file", form.BitBtn2}, {"Pick D64 file", form.BitBtn1}};
    for (const Case& c : cases) {
      dialogs.prompts.seen.clear();
      dialogs.errors.clear();
      const int opens = files.Calls(testing_support::FileOp::Open);
      dialogs.chosen.push_back(missing + QStringLiteral("/K1.BIN"));
      QTest::mouseClick(c.button, Qt::LeftButton);

      QCOMPARE(dialogs.errors, std::vector<QString>{error});
      QVERIFY2(dialogs.prompts.seen.empty(), c.title);
      QCOMPARE(files.Calls(testing_support::FileOp::Open), opens);
      QCOMPARE(QDir::current().canonicalPath(), QDir(QString::fromStdString(hostFolder_)).canonicalPath());
      QCOMPARE(testing_support::ReadWholeFile(imagePath_), image);
      QVERIFY(FilesIn(tempFolder_).empty());
      QCOMPARE(form.Edit1->text().toStdString(), imagePath_);
      QCOMPARE(form.DirTable.EntryCount, 3);
      // The next dialog offers the file chosen last that was taken.
      dialogs.chosen.push_back(std::nullopt);
      QTest::mouseClick(c.button, Qt::LeftButton);
      QCOMPARE(dialogs.offered.back(), goodSource);
    }
  }

  // An existing file of the clicked name that the user may not write stays
  // as it is, with the error a failed create gives; one that may be written
  // is replaced and keeps its permission bits. The superuser may write any
  // file, so for it the host's refusal is played.
  void anExistingTargetIsReplacedOnlyWhereItMayBeWritten() {
    const std::string target = imageFolder_ + "/README.TXT";
    platform::PosixFileSystem host;
    testing_support::FaultyFileSystem files(host);
    FakeDialogs dialogs;
    TForm1 form(&dialogs, &files);
    ShowAndPickSample(form, dialogs);
    testing_support::WriteWholeFile(target, Repeated(10, 0x11));
    std::filesystem::permissions(target, std::filesystem::perms(0444));
    if (IsRoot()) {
      files.FailWhere(
          testing_support::FileOp::PrepareReplace,
          [&](const std::string& path, platform::OpenMode) { return path == target; }, EACCES);
    }

    ClickLine(form, 2);

    QCOMPARE(dialogs.prompts.seen, std::vector{Confirm("Extract README.TXT ?")});
    QCOMPARE(dialogs.errors,
             std::vector<QString>{QStringLiteral("Cannot create \"%1\": Permission denied").arg(target.c_str())});
    QCOMPARE(testing_support::ReadWholeFile(target), Repeated(10, 0x11));
    QCOMPARE(Permissions(target), std::filesystem::perms(0444));
    QCOMPARE(FilesIn(imageFolder_), (std::vector<std::string>{"README.TXT", "sample.d64"}));
    QVERIFY(FilesIn(tempFolder_).empty());

    // Writable, with bits a new file would not get.
    files.Heal();
    dialogs.prompts.seen.clear();
    dialogs.errors.clear();
    std::filesystem::permissions(target, std::filesystem::perms(0751));
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract README.TXT ?"), Inform("File README.TXT written.")}));
    QVERIFY(dialogs.errors.empty());
    QCOMPARE(testing_support::ReadWholeFile(target), Repeated(384, 0x45));
    QCOMPARE(Permissions(target), std::filesystem::perms(0751));
  }

  void anImageGoneSincePickingShowsTheErrorAndLeavesNothing() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    PickSample(form, dialogs);
    std::filesystem::remove(imagePath_);

    Select(form, 0, 0);
    form.Memo1Click();

    QCOMPARE(dialogs.errors.size(), 1u);
    QVERIFY2(dialogs.errors[0].contains(QStringLiteral("No such file or directory")), qPrintable(dialogs.errors[0]));
    QCOMPARE(dialogs.prompts.seen, std::vector{Confirm("Extract BIG.DAT ?")});
    QVERIFY(FilesIn(imageFolder_).empty());
    QVERIFY(FilesIn(tempFolder_).empty());
  }

  void addFileReportsAndWritesOnlyWithTheTick() {
    const Bytes source = testing_support::PatternBytes(1500, 7);
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", source);
    const QString sourcePath = QString::fromStdString(hostFolder_ + "/NEW.DAT");
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    ShowAndPickSample(form, dialogs);
    const Bytes before = testing_support::ReadWholeFile(imagePath_);
    const std::vector<Prompt> reports = {
        Inform("Filename is not used, going on..."),
        Inform("NEW.DAT has 2 alloc units.\r\nRest (in 1024'er steps):548"),
    };
    const std::vector<Prompt> place = {
        Inform("First unallocated block:6"),
        Inform("D64 Byteadr Block 6 (T:4,S:7):17920"),
    };

    // Without the tick: reports only.
    dialogs.chosen.push_back(sourcePath);
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    QCOMPARE(dialogs.filters.back(), QStringLiteral("CP/M files (8+3 naming convention !)|*.*"));
    std::vector<Prompt> expected = reports;
    expected.insert(expected.end(), place.begin(), place.end());
    QCOMPARE(dialogs.prompts.seen, expected);
    QCOMPARE(testing_support::ReadWholeFile(imagePath_), before);
    QVERIFY(FilesIn(tempFolder_).empty());
    QCOMPARE(QDir::current().canonicalPath(), QDir(QString::fromStdString(hostFolder_)).canonicalPath());

    // With the tick: the padded copy is named and kept, and unit 6 gets its first 1024 bytes.
    dialogs.prompts.seen.clear();
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    dialogs.chosen.push_back(sourcePath);
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    QCOMPARE(dialogs.offered.back(), sourcePath);
    const std::vector<std::string> temps = FilesIn(tempFolder_);
    QCOMPARE(temps.size(), 1u);
    const std::string copy = tempFolder_ + "/" + temps[0];
    expected = reports;
    expected.push_back(Inform("Temporary file \"" + copy + "\" generated."));
    expected.insert(expected.end(), place.begin(), place.end());
    expected.push_back(Inform(
        "ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing directory entry missing !"));
    QCOMPARE(dialogs.prompts.seen, expected);
    QVERIFY(dialogs.errors.empty());
    Bytes padded = source;
    padded.resize(2048, 0x1A);
    QCOMPARE(testing_support::ReadWholeFile(copy), padded);
    Bytes image = before;
    std::copy(source.begin(), source.begin() + 1024, image.begin() + 17920);
    QCOMPARE(testing_support::ReadWholeFile(imagePath_), image);

    // Unticked again: nothing more is written.
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    testing_support::WriteWholeFile(imagePath_, before);
    dialogs.chosen.push_back(sourcePath);
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    QCOMPARE(testing_support::ReadWholeFile(imagePath_), before);
    QCOMPARE(FilesIn(tempFolder_).size(), 1u);
  }

  void addFileWritesNothingToAPathTypedByHand() {
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", testing_support::PatternBytes(10, 3));
    const std::string other = SampleBuilder().WriteTo(imageFolder_ + "/other.d64");
    const Bytes before = testing_support::ReadWholeFile(other);
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.CheckBox1->setChecked(true);
    PickSample(form, dialogs);
    form.Edit1->setText(QString::fromStdString(other));

    dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/NEW.DAT"));
    form.BitBtn2Click();

    QCOMPARE(dialogs.prompts.seen.at(2), Warn(transfer::kNotThePickedImageMessage));
    QCOMPARE(testing_support::ReadWholeFile(other), before);
    QVERIFY(FilesIn(tempFolder_).empty());
    QVERIFY(dialogs.errors.empty());
  }

  void addFileStopsEarly() {
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", testing_support::PatternBytes(10, 3));
    FakeDialogs dialogs;
    TForm1 form(&dialogs);

    // Cancel does nothing at all.
    dialogs.chosen.push_back(std::nullopt);
    form.BitBtn2Click();
    QVERIFY(dialogs.prompts.seen.empty());
    // Before any pick.
    dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/NEW.DAT"));
    form.BitBtn2Click();
    QCOMPARE(dialogs.prompts.seen, std::vector{Inform("Pick a .D64 file first.")});
    // A name the source folder does not hold.
    PickSample(form, dialogs);
    dialogs.prompts.seen.clear();
    dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/GONE.DAT"));
    form.BitBtn2Click();
    QCOMPARE(dialogs.prompts.seen, std::vector{Inform("Filename is not used, going on...")});
    QCOMPARE(dialogs.errors.size(), 1u);
    QVERIFY2(dialogs.errors[0].contains(QStringLiteral("No such file or directory")), qPrintable(dialogs.errors[0]));
  }

  // morvak-cli changes the image after the pick: rm and put give CC.COM's
  // units to ZZ.BIN, a further put takes the first unit the listing shows
  // free. A click on CC.COM's line and a write to the image only warn, and
  // neither a file nor a byte of the image is written; picked again, the
  // image is listed and extracted as it is now.
  void anImageChangedByMorvakCliSinceThePickIsOnlyWarnedOf() {
    // Its scratch folder lies in the folder for temporary files.
    const testing_support::CpmOracle scratch;
    const std::vector<std::string> temps = FilesIn(tempFolder_);
    const std::string image = imageFolder_ + "/cpm.d64";
    const Bytes zz = testing_support::PatternBytes(5000, 2);
    const Bytes added = testing_support::PatternBytes(1500, 3);
    testing_support::WriteWholeFile(hostFolder_ + "/AA.COM", testing_support::PatternBytes(3000, 1));
    testing_support::WriteWholeFile(hostFolder_ + "/CC.COM", testing_support::PatternBytes(5000, 4));
    testing_support::WriteWholeFile(hostFolder_ + "/ZZ.BIN", zz);
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", added);
    testing_support::WriteWholeFile(hostFolder_ + "/ADD.BIN", testing_support::PatternBytes(1500, 5));
    Cli(scratch, {"new", image});
    Cli(scratch, {"put", image, hostFolder_ + "/AA.COM", hostFolder_ + "/CC.COM"});
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.CheckBox1->setChecked(true);
    dialogs.chosen.push_back(QString::fromStdString(image));
    form.BitBtn1Click();
    QVERIFY(form.Memo1->document()->findBlockByNumber(1).text().startsWith(QStringLiteral("CC.COM")));

    Cli(scratch, {"rm", image, "CC.COM"});
    Cli(scratch, {"put", image, hostFolder_ + "/ZZ.BIN"});
    const Bytes changed = testing_support::ReadWholeFile(image);
    dialogs.prompts.seen.clear();
    ClickLine(form, 1);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract CC.COM ?"), ChangedBeforeExtracting(image)}));
    QCOMPARE(FilesIn(imageFolder_), (std::vector<std::string>{"cpm.d64", "sample.d64"}));
    QCOMPARE(testing_support::ReadWholeFile(image), changed);

    dialogs.chosen.push_back(QString::fromStdString(image));
    form.BitBtn1Click();
    Cli(scratch, {"put", image, hostFolder_ + "/NEW.DAT"});
    const Bytes withNew = testing_support::ReadWholeFile(image);
    dialogs.prompts.seen.clear();
    dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/ADD.BIN"));
    form.BitBtn2Click();
    QCOMPARE(dialogs.prompts.seen, (std::vector{Inform("Filename is not used, going on..."),
                                                Inform("ADD.BIN has 2 alloc units.\r\nRest (in 1024'er steps):548"),
                                                ChangedBeforeWriting(image)}));
    QCOMPARE(testing_support::ReadWholeFile(image), withNew);
    QCOMPARE(FilesIn(tempFolder_), temps);
    const std::string newDat = Cli(scratch, {"cat", image, "NEW.DAT"});
    QCOMPARE(Bytes(newDat.begin(), newDat.end()), added);
    QVERIFY(dialogs.errors.empty());

    dialogs.chosen.push_back(QString::fromStdString(image));
    form.BitBtn1Click();
    dialogs.prompts.seen.clear();
    ClickLine(form, 1);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract ZZ.BIN ?"), Inform("File ZZ.BIN written.")}));
    const Bytes written = testing_support::ReadWholeFile(imageFolder_ + "/ZZ.BIN");
    QCOMPARE(written.size(), 5120u);
    QCOMPARE(Bytes(written.begin(), written.begin() + 5000), zz);
    QVERIFY(dialogs.errors.empty());
  }

  // Any one sign of a change is enough: a newer modification time alone,
  // another file of the same bytes and time at the path, another size, or
  // another directory byte where the file and its time are the same.
  void everySignOfAChangeSinceThePickStopsBothCommands() {
    struct Change {
      const char* title;
      std::function<void(const std::string&)> apply;
    } changes[] = {
        {"a newer modification time alone",
         [](const std::string& path) {
           std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
         }},
        {"another file of the same bytes and time put at its path",
         [](const std::string& path) {
           ReplaceWith(path, testing_support::ReadWholeFile(path), std::filesystem::last_write_time(path));
         }},
        {"error bytes added, the time kept",
         [](const std::string& path) {
           KeepingTheTime(path, [&] { std::filesystem::resize_file(path, testing_support::kD64Size35 + 683); });
         }},
        {"a record count of the directory written in place, the time kept",
         [](const std::string& path) { KeepingTheTime(path, [&] { WriteInPlace(path, kReadmeRecords, {4}); }); }},
    };
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", testing_support::PatternBytes(1500, 7));

    for (const Change& change : changes) {
      for (const bool extract : {true, false}) {
        const std::string what = std::string(change.title) + (extract ? ", then a click" : ", then Add file");
        SampleBuilder().WriteTo(imagePath_);
        FakeDialogs dialogs;
        TForm1 form(&dialogs);
        form.CheckBox1->setChecked(true);
        ShowAndPickSample(form, dialogs);
        change.apply(imagePath_);
        const Bytes changed = testing_support::ReadWholeFile(imagePath_);

        if (extract) {
          ClickLine(form, 2);
          QVERIFY2(dialogs.prompts.seen ==
                       (std::vector{Confirm("Extract README.TXT ?"), ChangedBeforeExtracting(imagePath_)}),
                   what.c_str());
        } else {
          dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/NEW.DAT"));
          form.BitBtn2Click();
          QVERIFY2(
              dialogs.prompts.seen == (std::vector{Inform("Filename is not used, going on..."),
                                                   Inform("NEW.DAT has 2 alloc units.\r\nRest (in 1024'er steps):548"),
                                                   ChangedBeforeWriting(imagePath_)}),
              what.c_str());
        }
        QVERIFY2(testing_support::ReadWholeFile(imagePath_) == changed, what.c_str());
        QVERIFY2(FilesIn(imageFolder_) == std::vector<std::string>{"sample.d64"}, what.c_str());
        QVERIFY2(FilesIn(tempFolder_).empty(), what.c_str());
        QVERIFY2(dialogs.errors.empty(), what.c_str());
      }
    }
  }

  // The window's own write changes the image only outside its directory:
  // the listing still belongs to the image, and the next write and click
  // work as the first did. Each write takes the image lock.
  void theWindowsOwnWriteLeavesTheImageListed() {
    testing_support::WriteWholeFile(hostFolder_ + "/ONE.DAT", testing_support::PatternBytes(1500, 8));
    testing_support::WriteWholeFile(hostFolder_ + "/TWO.DAT", testing_support::PatternBytes(1500, 9));
    platform::PosixFileSystem host;
    testing_support::FaultyFileSystem files(host);  // never told to fail; counts
    FakeDialogs dialogs;
    TForm1 form(&dialogs, &files);
    form.CheckBox1->setChecked(true);
    ShowAndPickSample(form, dialogs);
    const Bytes before = testing_support::ReadWholeFile(imagePath_);

    for (const char* name : {"ONE.DAT", "TWO.DAT"}) {
      const std::string source = hostFolder_ + "/" + name;
      dialogs.prompts.seen.clear();
      dialogs.chosen.push_back(QString::fromStdString(source));
      form.BitBtn2Click();
      QVERIFY2(!dialogs.prompts.seen.empty() &&
                   dialogs.prompts.seen.back() ==
                       Inform("ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing "
                              "directory entry missing !"),
               name);
      Bytes image = before;
      const Bytes bytes = testing_support::ReadWholeFile(source);
      std::copy(bytes.begin(), bytes.begin() + 1024, image.begin() + 17920);
      QCOMPARE(testing_support::ReadWholeFile(imagePath_), image);
    }
    QCOMPARE(files.Calls(testing_support::FileOp::OpenForChange), 2);

    // Into the folder of the file chosen last.
    dialogs.prompts.seen.clear();
    ClickLine(form, 2);
    QCOMPARE(dialogs.prompts.seen, (std::vector{Confirm("Extract README.TXT ?"), Inform("File README.TXT written.")}));
    QCOMPARE(testing_support::ReadWholeFile(hostFolder_ + "/README.TXT"), Repeated(384, 0x45));
    QVERIFY(dialogs.errors.empty());
  }

  // The experimental write takes the lock morvak-cli takes: while another
  // holds it, the write waits, and the image keeps its bytes. The check is
  // made once the lock is taken, so a change made meanwhile, in place or
  // by another file put at the path, is caught.
  void theWriteWaitsForTheImageLockAndChecksUnderIt() {
    const Bytes source = testing_support::PatternBytes(1500, 6);
    testing_support::WriteWholeFile(hostFolder_ + "/NEW.DAT", source);
    struct Case {
      const char* title;
      // Done by the lock's holder, on its own thread, once the write
      // waits and before it lets go; false when it failed.
      std::function<bool(int fd, const std::string& path)> meanwhile;
      bool written;
    } cases[] = {
        {"let go as it was", [](int, const std::string&) { return true; }, true},
        {"a directory byte written in place meanwhile",
         [](int fd, const std::string&) {
           const std::uint8_t records = 4;
           return ::pwrite(fd, &records, 1, kReadmeRecords) == 1;
         },
         false},
        {"another image put at its path meanwhile",
         [](int, const std::string& path) {
           ImageBuilder other = SampleBuilder();
           other.SetEntry(3, {0, "MORE", "DAT", 0, 8, {6}});
           ReplaceWith(path, other.Bytes(), std::nullopt);
           return true;
         },
         false},
    };

    for (const Case& c : cases) {
      SampleBuilder().WriteTo(imagePath_);
      for (const std::string& old : FilesIn(tempFolder_)) std::filesystem::remove(tempFolder_ + "/" + old);
      FakeDialogs dialogs;
      TForm1 form(&dialogs);
      form.CheckBox1->setChecked(true);
      PickSample(form, dialogs);
      dialogs.prompts.seen.clear();
      const Bytes before = testing_support::ReadWholeFile(imagePath_);

      const int holder = ::open(imagePath_.c_str(), O_RDWR | O_CLOEXEC);
      QVERIFY(holder >= 0);
      QCOMPARE(::flock(holder, LOCK_EX), 0);
      const ino_t inode = InodeOf(imagePath_);
      std::atomic<bool> commandDone{false};
      bool waited = false;
      bool changed = false;
      Bytes whileWaiting;
      Bytes left;
      std::thread other([&] {
        while (!commandDone && !SomeoneWaitsToLock(inode)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waited = !commandDone;
        whileWaiting = testing_support::ReadWholeFile(imagePath_);
        changed = c.meanwhile(holder, imagePath_);
        left = testing_support::ReadWholeFile(imagePath_);
        ::flock(holder, LOCK_UN);
        ::close(holder);
      });
      dialogs.chosen.push_back(QString::fromStdString(hostFolder_ + "/NEW.DAT"));
      form.BitBtn2Click();
      commandDone = true;
      other.join();

      QVERIFY2(waited, c.title);
      QVERIFY2(changed, c.title);
      QVERIFY2(whileWaiting == before, c.title);
      const std::vector<std::string> temps = FilesIn(tempFolder_);
      QCOMPARE(temps.size(), 1u);
      std::vector<Prompt> expected = {
          Inform("Filename is not used, going on..."),
          Inform("NEW.DAT has 2 alloc units.\r\nRest (in 1024'er steps):548"),
          Inform("Temporary file \"" + tempFolder_ + "/" + temps[0] + "\" generated."),
          Inform("First unallocated block:6"),
          Inform("D64 Byteadr Block 6 (T:4,S:7):17920"),
      };
      Bytes image = left;
      if (c.written) {
        expected.push_back(Inform(
            "ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing directory entry missing !"));
        std::copy(source.begin(), source.begin() + 1024, image.begin() + 17920);
      } else {
        expected.push_back(ChangedBeforeWriting(imagePath_));
      }
      QVERIFY2(dialogs.prompts.seen == expected, c.title);
      QVERIFY2(testing_support::ReadWholeFile(imagePath_) == image, c.title);
      QVERIFY2(dialogs.errors.empty(), c.title);
    }
  }
};

QTEST_MAIN(TransferWindowTest)
#include "TransferWindowTest.moc"
