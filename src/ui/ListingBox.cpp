/*
 * Reduces a text edit's raw mouse and key events to one click signal and one kind of line break. A
 * left press sets a flag that the release tests and clears before the base class runs; the signal
 * follows last.
 */
#include "ui/ListingBox.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

void ListingBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedInside_ = true;
  QPlainTextEdit::mousePressEvent(event);
}

// The second press of a double click is a press like the first.
void ListingBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedInside_ = true;
  QPlainTextEdit::mouseDoubleClickEvent(event);
}

void ListingBox::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      event->button() == Qt::LeftButton && pressedInside_ && viewport()->rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressedInside_ = false;
  QPlainTextEdit::mouseReleaseEvent(event);
  if (click) emit Clicked();
}

void ListingBox::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::InsertLineSeparator)) {
    QKeyEvent paragraph(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QPlainTextEdit::keyPressEvent(&paragraph);
    // Qt looks at the original event, so it takes over whether the base class used the substitute.
    event->setAccepted(paragraph.isAccepted());
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace ui
