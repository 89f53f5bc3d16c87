#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <stdexcept>

#include "c64reader/DirReader.h"
#include "c64reader/DiskText.h"
#include "platform/PosixFileSystem.h"
#include "transfer/AddFile.h"
#include "transfer/Extract.h"
#include "ui/ButtonPictures.h"

namespace {

// The original platform's labels size themselves to their caption, and the
// widths it lists are those its own font gave. Here a label takes the width
// its caption needs in the font it has, and at least the listed height.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  const QSize needed = label->sizeHint();
  label->setGeometry(left, top, needed.width(), std::max(13, needed.height()));
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int left, int top, int width, bool readOnly) {
  auto* edit = new QLineEdit(text, parent);
  edit->setGeometry(left, top, width, 21);
  edit->setReadOnly(readOnly);
  return edit;
}

// A button keeps its listed place and size, and grows to the right just
// enough to show its picture and caption whole in the host's font. Enter
// presses it while it has the focus, as Space does.
QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top, int width,
                        const QIcon& picture = {}) {
  auto* button = new QPushButton(caption, parent);
  if (!picture.isNull()) {
    button->setIcon(picture);
    button->setIconSize(QSize(16, 16));
  }
  button->setAutoDefault(true);
  button->setGeometry(left, top, std::max(width, button->sizeHint().width()), 25);
  return button;
}

// The window's background is the button colour, so its labels paint their
// text in the button-text colour; a coloured label paints with the
// window-text colour instead, which is set to its own.
void SetTextColour(QLabel* label, const QColor& colour) {
  label->setForegroundRole(QPalette::WindowText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// The first of `families` that the host has, so that the font is found
// at once; asking for a family the host lacks makes the toolkit search its
// fallbacks, which costs noticeable time at start-up. The names are looked
// up in the list of installed families, which is what the toolkit matches a
// font's family against; asking the database name by name would run the
// host's whole set of font substitution rules for each of them.
QString FirstInstalled(std::initializer_list<const char*> families) {
  const QStringList installed = QFontDatabase::families();
  for (const char* family : families) {
    const QString name = QString::fromLatin1(family);
    if (installed.contains(name, Qt::CaseInsensitive)) return name;
  }
  return {};
}

// The controls' sizes were laid out for MS Sans Serif 8 pt. A host without
// it gets a sans serif of Arial's narrow metrics before its own default,
// which is often wide enough to cut the labels short.
QFont WindowFont() {
  QFont font(FirstInstalled({"MS Sans Serif", "Arial", "Liberation Sans"}), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The listing's columns only line up in a font of fixed pitch: Courier New,
// or one of its metric twins; where the host has none of them, its own
// fixed font.
QFont ListingFont() {
  const QString family = FirstInstalled({"Courier New", "Liberation Mono", "Cousine"});
  if (!family.isEmpty()) {
    QFont font(family, 9);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
  }
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(9);
  return fixed;
}

}  // namespace

TForm1::TForm1(ui::Dialogs* dialogs, platform::FileSystem* files, QWidget* parent)
    : QWidget(parent),
      ownDialogs_(dialogs ? nullptr : std::make_unique<ui::QtDialogs>(this)),
      ownFiles_(files ? nullptr : std::make_unique<platform::PosixFileSystem>()),
      dialogs_(dialogs ? *dialogs : *ownDialogs_),
      files_(files ? *files : *ownFiles_),
      workspace_{TrackOffsets, TransferBuffer, files_, dialogs_} {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("MORVAK"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(475, 496);
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  CreateControls();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  Label1 = MakeLabel(this, QStringLiteral("used AUs"), 152, 35);
  Label3 = MakeLabel(this, QStringLiteral("reserved tracks"), 152, 88);
  Label7 = MakeLabel(this, QStringLiteral("number of tracks"), 276, 88);
  Label8 = MakeLabel(this, QStringLiteral("Directory (click on a filename for action)"), 17, 166);
  Label4 = MakeLabel(this, QStringLiteral("number of dir entries/sec"), 16, 88);
  // Extraction writes into the working directory, which every file-open
  // dialog moves to the folder of the file chosen in it.
  Label6 = MakeLabel(this, QStringLiteral("Click a file's line to write it into the folder of the file chosen last."),
                     16, 136);
  SetTextColour(Label6, QColor(0x00, 0x80, 0x80));
  Label2 = MakeLabel(this, QStringLiteral("unused AUs"), 276, 35);
  Label5 = MakeLabel(this, QStringLiteral("Experimental !"), 389, 53);
  SetTextColour(Label5, QColor(0xFF, 0x00, 0x00));

  BitBtn1 = MakeButton(this, QStringLiteral("Pick D64 file"), 16, 40, 117, ui::FolderTreeIcon());
  Edit1 = MakeEdit(this, QStringLiteral("none"), 16, 8, 441, false);
  Edit2 = MakeEdit(this, QStringLiteral("0"), 152, 54, 65, true);
  Edit4 = MakeEdit(this, QStringLiteral("2"), 152, 108, 65, true);
  Edit6 = MakeEdit(this, QStringLiteral("35"), 276, 108, 65, true);
  Edit3 = MakeEdit(this, QStringLiteral("8"), 16, 108, 65, true);

  Memo1 = new ui::ListingBox(this);
  Memo1->setGeometry(16, 192, 442, 289);
  Memo1->setFont(ListingFont());
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTabChangesFocus(true);

  Button1 = MakeButton(this, QStringLiteral("DIR to clipboard"), 368, 160, 89);
  BitBtn2 = MakeButton(this, QStringLiteral("Add file"), 256, 160, 91, ui::ArrowIntoPageIcon());
  Edit5 = MakeEdit(this, QStringLiteral("0"), 276, 54, 65, true);
  CheckBox1 = new QCheckBox(QStringLiteral("Write to image"), this);
  CheckBox1->setGeometry(371, 72, std::max(89, CheckBox1->sizeHint().width()), 17);

  // Screen readers announce each field by the label above it.
  Label1->setBuddy(Edit2);
  Label2->setBuddy(Edit5);
  Label3->setBuddy(Edit4);
  Label4->setBuddy(Edit3);
  Label7->setBuddy(Edit6);
  Label8->setBuddy(Memo1);

  QWidget* const focusOrder[] = {BitBtn1, Edit1, Edit2, Edit4, Edit6, Edit3, Memo1, Button1, BitBtn2, Edit5, CheckBox1};
  for (QWidget* control : focusOrder) control->setFocusPolicy(Qt::StrongFocus);
  for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i) setTabOrder(focusOrder[i], focusOrder[i + 1]);
  BitBtn1->setFocus();

  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Memo1, &ui::ListingBox::Clicked, this, &TForm1::Memo1Click);
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
}

void TForm1::FormCreate() {
  WriteToImage = 0;
  c64reader::FillTrackOffsets(TrackOffsets);
}

void TForm1::RunCommand(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    dialogs_.ShowError(QString::fromStdString(error.what()));
  } catch (...) {
    dialogs_.ShowError(QStringLiteral("Unknown error"));
  }
}

std::optional<QString> TForm1::ShowOpenDialog(const QString& filter) {
  std::optional<QString> chosen = dialogs_.OpenFile(filter, lastChosenFile_);
  if (!chosen) return std::nullopt;
  // Until the folder is the working directory the choice is not taken: the
  // command would read or write a same-named file of the old folder.
  files_.SetWorkingFolder(QFile::encodeName(QFileInfo(*chosen).absolutePath()).toStdString());
  lastChosenFile_ = *chosen;
  return chosen;
}

std::int32_t TForm1::FieldNumber(const QLineEdit* field) const {
  bool ok = false;
  const int value = field->text().trimmed().toInt(&ok, 10);
  if (!ok) throw std::runtime_error("'" + field->text().toStdString() + "' is not a valid integer value");
  return value;
}

void TForm1::BitBtn1Click() {
  RunCommand([this] {
    const std::optional<QString> chosen = ShowOpenDialog(QStringLiteral("D64-Files|*.D64|All|*.*"));
    if (!chosen) return;
    Edit1->setText(*chosen);

    c64reader::DirectoryRequest request;
    request.ImagePath = Edit1->text().toStdString();
    request.ReservedTracks = FieldNumber(Edit4);
    request.EntriesPerSector = FieldNumber(Edit3);
    // From the moment the listing is emptied and the table refilled they no
    // longer show the old image.
    const std::string listing = c64reader::ReadDirectory(
        request, DirTable, files_, dialogs_,
        [this] {
          Memo1->clear();
          pickedImagePath_.clear();
        },
        &listedImage_);
    pickedImagePath_ = request.ImagePath;

    // The text box keeps its lines apart by paragraphs, not by CR LF.
    Memo1->setPlainText(QString::fromStdString(listing).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    Memo1->setFocus();
    Memo1->moveCursor(QTextCursor::Start);
    Memo1->ensureCursorVisible();
    Edit2->setText(QString::number(DirTable.UsedAUs));
    Edit5->setText(QString::number(DirTable.FreeAUs));
  });
}

void TForm1::Memo1Click() {
  RunCommand([this] {
    // Each line break before the caret (or the selection's start) is one
    // carriage return of the listing's text: the block number is the line.
    const int position = Memo1->textCursor().selectionStart();
    const int slot = Memo1->document()->findBlock(position).blockNumber();
    if (slot < 0 || slot >= c64reader::kDirSlots || DirTable.DirName[slot].empty()) return;
    if (DirTable.DirExtent[slot] > 0) {
      dialogs_.Inform("This is a directory slot extend, use an other entry. Thanks.");
      return;
    }
    // The listing shows the directory of the image picked last; another path
    // in the field names an image whose directory was never read. After a
    // read that failed part-way no listing belongs to any image.
    if (pickedImagePath_.empty()) return;
    const std::string imagePath = Edit1->text().toStdString();
    if (imagePath != pickedImagePath_) {
      dialogs_.Warn(transfer::ListingOfAnotherImageMessage(pickedImagePath_));
      return;
    }
    if (!dialogs_.Confirm("Extract " + c64reader::DiskTextToUtf8(DirTable.DirName[slot]) + " ?")) return;

    transfer::ExtractRequest request;
    request.ImagePath = imagePath;
    request.ReservedTracks = FieldNumber(Edit4);
    request.TargetFolder = QDir::currentPath().toStdString();
    request.Listed = &listedImage_;
    transfer::ExtractEntry(slot, request, DirTable, workspace_);
  });
}

void TForm1::BitBtn2Click() {
  RunCommand([this] {
    const std::optional<QString> chosen = ShowOpenDialog(QStringLiteral("CP/M files (8+3 naming convention !)|*.*"));
    if (!chosen) return;

    transfer::AddFileRequest request;
    request.ChosenPath = chosen->toStdString();
    request.ImagePath = Edit1->text().toStdString();
    request.PickedImagePath = pickedImagePath_;
    request.ReservedTracks = FieldNumber(Edit4);
    request.WriteToImage = WriteToImage == 1;
    request.SourceFolder = QDir::currentPath().toStdString();
    request.Listed = &listedImage_;
    transfer::AddFile(request, DirTable, workspace_);
  });
}

void TForm1::Button1Click() {
  RunCommand([this] {
    const int caret = Memo1->textCursor().selectionStart();
    // The listing's characters as they stand, its lines joined by CR LF:
    // the text ends with a line break, so the last line gets one too. The
    // text is taken block by block because the document's plain text turns
    // the no-break space of a name byte 0xA0 into a plain space.
    QString text;
    for (QTextBlock block = Memo1->document()->begin(); block.isValid(); block = block.next()) {
      if (block != Memo1->document()->begin()) text += QStringLiteral("\r\n");
      text += block.text();
    }
    QApplication::clipboard()->setText(text);
    Memo1->setFocus();
    QTextCursor cursor = Memo1->textCursor();
    cursor.setPosition(caret);
    Memo1->setTextCursor(cursor);
  });
}

// The flag follows every change of the box, by mouse or keyboard.
void TForm1::CheckBox1Click() { WriteToImage ^= 1; }
