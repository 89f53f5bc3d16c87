// Our layer over Qt's boxes: the confirmation's keys, the captions and
// icons, and the file-open dialog's filters and start file.

#include "ui/Dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "ImageBuilder.h"

namespace {

// Runs `act` on the message box once it is shown, from the event loop.
void WhenBoxShows(const std::function<void(QMessageBox*)>& act) {
  // A modal box blocks its caller in an event loop of its own, so this has to be called before the
  // dialog method. The timer then fires inside that loop, and QTRY_VERIFY keeps handling events
  // until the box is the active modal widget.
  QTimer::singleShot(0, [act] {
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    act(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
  });
}

QStringList ShownNames(QFileDialog& dialog) {
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  QStringList names;
  // Without the view the list is empty, so a retrying comparison simply tries again.
  if (!view) return names;
  const QAbstractItemModel* model = view->model();
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < model->rowCount(root); ++row) names << model->index(row, 0, root).data().toString();
  // Sorting makes the result independent of the view's order. Capitals come before small letters,
  // so OTHER.D64 precedes disk.d64.
  names.sort();
  return names;
}

}  // namespace

// The box tests queue what to do with the box first and then make the blocking call, whose return
// means the box has closed.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void confirmAnswers_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Enter is Yes") << int(Qt::Key_Return) << true;
    QTest::newRow("Escape is No") << int(Qt::Key_Escape) << false;
    // 0 stands for no key: the test closes the box instead of pressing one.
    QTest::newRow("closing is No") << 0 << false;
  }

  void confirmAnswers() {
    QFETCH(int, key);
    QFETCH(bool, answer);
    ui::QtDialogs dialogs(nullptr);
    WhenBoxShows([key](QMessageBox* box) {
      QCOMPARE(box->icon(), QMessageBox::Question);
      QCOMPARE(box->text(), QStringLiteral("Extract A.B ?"));
      if (key == 0) {
        box->close();
      } else {
        QTest::keyClick(box, Qt::Key(key));
      }
    });
    QCOMPARE(dialogs.Confirm("Extract A.B ?"), answer);
  }

  void boxesShowTheirIconsAndTitles() {
    QCoreApplication::setApplicationName(QStringLiteral("MORVAK"));
    ui::QtDialogs dialogs(nullptr);
    struct Seen {
      QMessageBox::Icon icon;
      QString title;
      QString text;
    } seen{};
    // Copies what the checks need while the box is up, since they run only after the dialog method
    // has returned.
    const auto record = [&seen](QMessageBox* box) {
      seen = {box->icon(), box->windowTitle(), box->text()};
      QTest::keyClick(box, Qt::Key_Return);
    };

    // The timer fires once, so each box needs its own call.
    WhenBoxShows(record);
    dialogs.Inform("Foo has 1 alloc units.\r\nRest (in 1024'er steps):1024");
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.title, QStringLiteral("MORVAK"));
    // The CR LF of the message must reach the box as a single line feed.
    QCOMPARE(seen.text, QStringLiteral("Foo has 1 alloc units.\nRest (in 1024'er steps):1024"));

    WhenBoxShows(record);
    dialogs.Warn("Filename is already in use.");
    QCOMPARE(seen.icon, QMessageBox::Warning);

    WhenBoxShows(record);
    dialogs.ShowError(QStringLiteral("Cannot open \"x\": No such file or directory"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QStringLiteral("MORVAK"));
  }

  void filterTranslation() {
    // Captions and patterns alternate between the bars. "*.*" has to become "*", because Qt would
    // otherwise leave out names without a dot, such as README.
    QCOMPARE(ui::TranslateFilter(QStringLiteral("D64-Files|*.D64|All|*.*")),
             (QStringList{QStringLiteral("D64-Files (*.D64)"), QStringLiteral("All (*)")}));
    // Parentheses in the caption stay, and the pattern follows in a pair of its own.
    QCOMPARE(ui::TranslateFilter(QStringLiteral("CP/M files (8+3 naming convention !)|*.*")),
             QStringList{QStringLiteral("CP/M files (8+3 naming convention !) (*)")});
  }

  void openDialogMatchesNamesLikeTheUserExpects() {
    testing_support::ScratchDir dir;
    for (const char* name : {"disk.d64", "OTHER.D64", "README", "notes.txt"})
      testing_support::WriteWholeFile(dir.File(name), {1});
    QFileDialog dialog;
    ui::ConfigureOpenDialog(dialog, QStringLiteral("D64-Files|*.D64|All|*.*"),
                            QString::fromStdString(dir.File("disk.d64")));
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
    // ShownNames looks for a child widget of the dialog, which a native dialog would not have.
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.show();

    // The folder is read in the background, so the comparison is repeated until the names arrive.
    // The pattern *.D64 has to match disk.d64 as well, whatever the case.
    QTRY_COMPARE(ShownNames(dialog), (QStringList{"OTHER.D64", "disk.d64"}));
    QCOMPARE(dialog.selectedFiles(), QStringList{QString::fromStdString(dir.File("disk.d64"))});

    dialog.selectNameFilter(QStringLiteral("All (*)"));
    QTRY_COMPARE(ShownNames(dialog), (QStringList{"OTHER.D64", "README", "disk.d64", "notes.txt"}));
  }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
