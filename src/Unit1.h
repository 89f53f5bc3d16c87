#pragma once
// The main window: its controls, the wiring of controls to commands, and
// the program-wide state that lives for the whole run.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "c64reader/ListedImage.h"
#include "platform/FileSystem.h"
#include "transfer/TransferBuffer.h"
#include "transfer/Workspace.h"
#include "ui/Dialogs.h"
#include "ui/ListingBox.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Without arguments the window uses the real boxes and the host's files;
  // tests hand in their own.
  explicit TForm1(ui::Dialogs* dialogs = nullptr, platform::FileSystem* files = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Program-wide state.
  c64reader::DirTable DirTable;
  c64reader::TrackOffsetTable TrackOffsets{};
  transfer::TransferBufferType TransferBuffer{};
  std::uint8_t WriteToImage = 0;

  QLabel* Label1;         // "used AUs", over Edit2
  QLabel* Label3;         // "reserved tracks", over Edit4
  QLabel* Label7;         // "number of tracks", over Edit6
  QLabel* Label8;         // "Directory (click on a filename for action)", over the listing
  QLabel* Label4;         // "number of dir entries/sec", over Edit3
  QLabel* Label6;         // teal notice: where a clicked file is written
  QLabel* Label2;         // "unused AUs", over Edit5
  QLabel* Label5;         // red "Experimental !", over the check box
  QPushButton* BitBtn1;   // "Pick D64 file": choose an image and list its directory
  QLineEdit* Edit1;       // the image path the commands use; "none" before a pick; editable
  QLineEdit* Edit2;       // used allocation units (UsedAUs)
  QLineEdit* Edit4;       // reserved tracks ("2"), read by the commands
  QLineEdit* Edit6;       // number of tracks ("35"), shown only
  QLineEdit* Edit3;       // directory entries per sector ("8"), read by the reader
  ui::ListingBox* Memo1;  // the listing, one line per directory slot; a click extracts
  QPushButton* Button1;   // "DIR to clipboard": copy the whole listing
  QPushButton* BitBtn2;   // "Add file": check a host file, experimentally write its first unit
  QLineEdit* Edit5;       // unused allocation units (FreeAUs)
  QCheckBox* CheckBox1;   // "Write to image": lets "Add file" write into the image (WriteToImage)

  void BitBtn1Click();
  void Memo1Click();
  void BitBtn2Click();
  void Button1Click();
  void CheckBox1Click();

 private:
  void FormCreate();
  void CreateControls();
  // Runs a command's body; an error that ends it is shown in the error box.
  void RunCommand(const std::function<void()>& body);
  // The file-open dialog: offers the last file chosen in it and makes the
  // chosen file's folder the working directory. A folder that cannot be
  // made the working directory ends the command with the system's reason,
  // and such a choice is not offered again.
  std::optional<QString> ShowOpenDialog(const QString& filter);
  std::int32_t FieldNumber(const QLineEdit* field) const;

  std::unique_ptr<ui::Dialogs> ownDialogs_;
  std::unique_ptr<platform::FileSystem> ownFiles_;
  // The prompts, the error box and the one file-open dialog (OpenDialog1).
  ui::Dialogs& dialogs_;
  platform::FileSystem& files_;
  // What every command works with, over the state above, built once.
  transfer::Workspace workspace_;
  QString lastChosenFile_;
  // The image whose directory the table holds; empty when none does.
  std::string pickedImagePath_;
  // That image as the reader found it, while pickedImagePath_ names one.
  c64reader::ListedImage listedImage_;
};
