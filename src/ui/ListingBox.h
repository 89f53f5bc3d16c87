#pragma once
// The listing's text box. A click into it is a press and a release of the
// left button inside it, reported once the box has handled the release: the
// caret then stands where the click put it, also for a press inside a
// selection, which moves the caret only on release (the press might have
// started a drag). Shift+Enter breaks the paragraph as Enter does, so that
// every line break typed into the listing is one of its lines.

#include <QPlainTextEdit>

namespace ui {

class ListingBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ListingBox(QWidget* parent) : QPlainTextEdit(parent) {}

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool pressedInside_ = false;
};

}  // namespace ui
