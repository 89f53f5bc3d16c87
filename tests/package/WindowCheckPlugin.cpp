// A Qt plugin that the package test loads into the installed MORVAK
// (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=morvakwindowcheck), so that the
// program starts as a user starts it, with no command line of its own. Once
// a window is shown, it prints the window's title and size and the
// application's name and version, then closes the window as a user would;
// the program then ends with its own exit code. If no window shows within 20
// seconds it ends the program with exit code 3. The application deletes the
// plugin's object when it ends.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

QWindow* ShownWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && window->isExposed()) return window;
  }
  return nullptr;
}

class WindowCheck : public QObject {
 public:
  WindowCheck() {
    clock_.start();
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      if (QWindow* window = ShownWindow()) {
        poll->stop();
        std::printf("window \"%s\" %dx%d, application \"%s\" version \"%s\"\n", qPrintable(window->title()),
                    window->width(), window->height(), qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        window->close();
      } else if (clock_.elapsed() > 20000) {
        std::printf("no window shown\n");
        std::fflush(stdout);
        QCoreApplication::exit(3);
      }
    });
    poll->start(10);
  }

 private:
  QElapsedTimer clock_;
};

}  // namespace

class WindowCheckPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "WindowCheckPlugin.json")

 public:
  QObject* create(const QString&, const QString&) override { return new WindowCheck; }
};

#include "WindowCheckPlugin.moc"
