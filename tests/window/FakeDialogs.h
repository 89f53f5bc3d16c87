#pragma once
// Boxes for window tests: prompts and errors are recorded in order, Confirm
// is answered from a script, and the file-open dialog returns scripted paths.

#include <QString>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RecordingPrompts.h"
#include "ui/Dialogs.h"

class FakeDialogs : public ui::Dialogs {
 public:
  void Inform(const std::string& text) override { prompts.Inform(text); }
  bool Confirm(const std::string& text) override { return prompts.Confirm(text); }
  void Warn(const std::string& text) override { prompts.Warn(text); }

  std::optional<QString> OpenFile(const QString& filter, const QString& initialFile) override {
    filters.push_back(filter);
    offered.push_back(initialFile);
    if (chosen.empty()) return std::nullopt;
    std::optional<QString> next = std::exchange(chosen.front(), std::nullopt);
    chosen.pop_front();
    return next;
  }
  void ShowError(const QString& text) override { errors.push_back(text); }

  testing_support::RecordingPrompts prompts;
  std::vector<QString> errors;
  std::vector<QString> filters;
  std::vector<QString> offered;
  // Each call of OpenFile takes the next; nullopt (or none left) is Cancel.
  std::deque<std::optional<QString>> chosen;
};
