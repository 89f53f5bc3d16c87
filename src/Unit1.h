#pragma once
// The main window: its controls, the wiring of controls to commands, and
// the program-wide state that lives for the whole run.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/DirTable.h"
#include "image/Geometry.h"
#include "platform/HostFile.h"
#include "transfer/TransferBuffer.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Without arguments the window uses the real boxes and the host's files;
  // tests hand in their own.
  explicit TForm1(ui::Dialogs* dialogs = nullptr, platform::FileSystem* files = nullptr,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Program-wide state.
  image::DirTable DirTable;
  image::TrackOffsetTable TrackOffsets{};
  transfer::TransferBufferType TransferBuffer{};
  std::uint8_t WriteToImage = 0;

  QLabel* Label1;
  QLabel* Label3;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label4;
  QLabel* Label6;
  QLabel* Label2;
  QLabel* Label5;
  QPushButton* BitBtn1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit4;
  QLineEdit* Edit6;
  QLineEdit* Edit3;
  QPlainTextEdit* Memo1;
  QPushButton* Button1;
  QPushButton* BitBtn2;
  QLineEdit* Edit5;
  QCheckBox* CheckBox1;

  void BitBtn1Click();
  void Memo1Click();
  void BitBtn2Click();
  void Button1Click();
  void CheckBox1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void CreateControls();
  // Runs a command's body; an error that ends it is shown in the error box.
  void RunCommand(const std::function<void()>& body);
  // The file-open dialog: offers the last chosen file and makes the chosen
  // file's folder the working directory.
  std::optional<QString> ShowOpenDialog(const QString& filter);
  std::int32_t FieldNumber(const QLineEdit* field) const;

  std::unique_ptr<ui::Dialogs> ownDialogs_;
  std::unique_ptr<platform::FileSystem> ownFiles_;
  ui::Dialogs& dialogs_;
  platform::FileSystem& files_;
  QString lastChosenFile_;
  // The image whose directory the table holds; empty when none does.
  std::string pickedImagePath_;
};
