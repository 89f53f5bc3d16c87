#pragma once
// What the main window needs of the toolkit's boxes: the prompts the
// commands use, the file-open dialog and the top-level error box. The window
// takes them as an interface so that tests can answer them from a script.

#include <QString>
#include <optional>

#include "platform/Prompts.h"

class QFileDialog;
class QWidget;

namespace ui {

class Dialogs : public platform::Prompts {
 public:
  // Shows the file-open dialog with a filter list "description|pattern|...",
  // offering `initialFile`; returns the chosen full path, or nothing when the
  // user cancelled.
  virtual std::optional<QString> OpenFile(const QString& filter, const QString& initialFile) = 0;
  // The box for an error that ended a command: stop icon, OK button.
  virtual void ShowError(const QString& text) = 0;
};

// The real boxes, made with QMessageBox and QFileDialog.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  void Inform(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void Warn(const std::string& text) override;
  std::optional<QString> OpenFile(const QString& filter, const QString& initialFile) override;
  void ShowError(const QString& text) override;

 private:
  QWidget* parent_;
};

// "desc|pattern|desc|pattern" in Qt's "desc (pattern)" form, one entry per
// pair. "*.*" matches every name, also one without a dot.
QStringList TranslateFilter(const QString& filter);

// Sets up `dialog` as the program's file-open dialog: any name accepted,
// resizable, our own (not the desktop's) dialog so that patterns match
// names without regard to case on every desktop.
void ConfigureOpenDialog(QFileDialog& dialog, const QString& filter, const QString& initialFile);

}  // namespace ui
