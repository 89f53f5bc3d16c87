// The start-up probe: one program that starts the application and shows
// either the main window, built as the program builds it, or an empty
// window of the same fixed size, and ends as soon as that window is on the
// screen. Both modes load the same libraries, so what differs is the window.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "Unit1.h"

namespace {

// Ends the event loop at the first expose of a visible window. The quit is
// queued: the expose event is handled first, and its handling paints the
// window, so the measure includes the first picture.
class QuitWhenExposed : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      const auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isExposed()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
      }
    }
    return false;
  }
};

int ShowUntilExposed(QApplication& application, QWidget& window) {
  QuitWhenExposed quitter;
  application.installEventFilter(&quitter);
  // A window that never shows must not keep the benchmark waiting.
  QTimer::singleShot(10000, &application, [] { QCoreApplication::exit(3); });
  window.show();
  return application.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool form = argc == 2 && std::strcmp(argv[1], "form") == 0;
  const bool empty = argc == 2 && std::strcmp(argv[1], "empty") == 0;
  if (!form && !empty) {
    std::fprintf(stderr, "usage: %s form|empty\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  if (form) {
    TForm1 Form1;
    return ShowUntilExposed(application, Form1);
  }
  QWidget window;
  window.setFixedSize(475, 496);
  return ShowUntilExposed(application, window);
}
