// The main window: its layout at start-up, "Pick D64 file", "DIR to
// clipboard" and the "Write to image" switch, with scripted boxes.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QtTest>
#include <cstdlib>
#include <iterator>

#include "FakeDialogs.h"
#include "ImageBuilder.h"
#include "Unit1.h"
#include "transfer/Extract.h"

using testing_support::ImageBuilder;
using testing_support::ScratchDir;

namespace {

// Two files, the first of two extents, as the window should list them.
std::string SampleImage(const ScratchDir& dir) {
  // Records are 128 bytes and units 1024, so each unit list fits its record count: 128 records
  // fill the sixteen units 2 to 17, 40 records (5120 bytes) the five units 18 to 22, and 3 records
  // (384 bytes) part of unit 23. Tests below rely on the total of 22 units and three entries.
  ImageBuilder builder;
  builder.SetEntry(0, {0, "BIG", "DAT", 0, 128, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}});
  builder.SetEntry(1, {0, "BIG", "DAT", 1, 40, {18, 19, 20, 21, 22}});
  builder.SetEntry(2, {0, "README", "TXT", 0, 3, {23}});
  return builder.WriteTo(dir.File("sample.d64"));
}

// BIG.DAT's first line gives the size of the whole file but only its own extent's records: (128 +
// 40) * 128 = 21504 bytes, beside 128 records. The spaces matter, because the text is compared
// exactly: sizes end in column 20 and record counts in column 30, also on the extent's line.
const QString kSampleListing = QStringLiteral(
    "BIG.DAT        21504 Bytes 128 Records\n"
    "*BIG.DAT        (Extend 1)  40 Records\n"
    "README.TXT       384 Bytes   3 Records\n");

// Exact compares the full size, Caption only the height, and Grows the height plus a least width,
// so that fonts of different widths on the host do not fail the test.
enum class Sizing { Exact, Caption, Grows };

// The keys are the names used by the rows of controlLayout_data, and the tests that walk over all
// controls take them from here. A control added to the form is covered by those tests only once it
// is entered here. The hash has no fixed order, so no test may depend on one.
QHash<QString, QWidget*> Controls(TForm1& form) {
  return {{"Label1", form.Label1},   {"Label3", form.Label3}, {"Label7", form.Label7},      {"Label8", form.Label8},
          {"Label4", form.Label4},   {"Label6", form.Label6}, {"Label2", form.Label2},      {"Label5", form.Label5},
          {"BitBtn1", form.BitBtn1}, {"Edit1", form.Edit1},   {"Edit2", form.Edit2},        {"Edit4", form.Edit4},
          {"Edit6", form.Edit6},     {"Edit3", form.Edit3},   {"Memo1", form.Memo1},        {"Button1", form.Button1},
          {"BitBtn2", form.BitBtn2}, {"Edit5", form.Edit5},   {"CheckBox1", form.CheckBox1}};
}

// How many pixels of `image` inside `rect` have a colour near `colour`:
// the glyphs' solid parts, leaving out their smoothed edges.
int PixelsNear(const QImage& image, const QRect& rect, const QColor& colour) {
  // The rectangle is read in the image's pixels. Callers pass a control's geometry, which is
  // relative to the window, together with a picture of that whole window, so both count from the
  // same corner.
  int count = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
  // both loops.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      // All three channels must be less than 40 away. Teal (0, 128, 128) thus accepts red up to 39
      // and green and blue from 89 to 167; black text misses it by 128 in two channels, and pure
      // red is far off in all three.
      if (std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
          std::abs(seen.blue() - colour.blue()) < 40) {
        ++count;
      }
    }
  }
  return count;
}

// The rectangle inside `control` that its caption is drawn in, and the
// width the caption takes there: for a button its picture too, which the
// style sets 4 pixels before the caption.
struct CaptionSpace {
  QRect Room;
  // Stays 0, with an empty Room, for a control that is neither label, check box nor push button;
  // captionsShowWhole then fails on its least width instead of passing unnoticed.
  qreal Needed = 0;
  qreal NeededHeight = 0;
};

// Measures with the control's own font and asks the style for the room, at the size the control
// has at the time of the call. Room is in the control's own coordinates, so only its width and
// height are compared.
CaptionSpace CaptionSpaceOf(QWidget* control) {
  const QFontMetricsF metrics(control->font());
  CaptionSpace space;
  space.NeededHeight = metrics.height();
  if (auto* label = qobject_cast<QLabel*>(control)) {
    space.Room = label->contentsRect();
    space.Needed = metrics.horizontalAdvance(label->text());
  } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
    QStyleOptionButton option;
    // initFrom copies the widget's rectangle, state and font metrics into the option. The style
    // works out the contents from that rectangle, so without this call Room would not reflect the
    // control's size.
    option.initFrom(box);
    option.text = box->text();
    space.Room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    space.Needed = metrics.horizontalAdvance(box->text());
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // A style may set aside a margin for the default-button frame on auto-default buttons. Without
    // this flag Room could come out wider than the space the caption really gets.
    if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    space.Room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    space.Needed =
        metrics.horizontalAdvance(button->text()) + (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
  }
  return space;
}

}  // namespace

// Qt Test runs each private slot as a test, with init before every one and before every data row.
// Each test builds its own boxes and form; what they still share is the process: working
// directory, clipboard and focus. FakeDialogs is declared before the form in each test so that it
// outlives the form, which holds a pointer to it.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A pick makes the image's folder the working directory of the whole process, so without this a
  // test would start in the scratch folder of the one before.
  void init() { QDir::setCurrent(QDir::tempPath()); }

  void startUpState() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    // QApplication::focusWidget() is null until a window of the program is active, so the focus
    // check below needs this wait.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("MORVAK"));
    QCOMPARE(form.size(), QSize(475, 496));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, which the fixed
    // places in controlLayout_data depend on.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.Edit1->text(), QStringLiteral("none"));
    QCOMPARE(form.Edit2->text(), QStringLiteral("0"));
    QCOMPARE(form.Edit5->text(), QStringLiteral("0"));
    // By their places under the labels, these three are the reserved tracks, the directory entries
    // per sector and the number of tracks. Eight entries of 32 bytes make one 256-byte sector.
    QCOMPARE(form.Edit4->text(), QStringLiteral("2"));
    QCOMPARE(form.Edit3->text(), QStringLiteral("8"));
    QCOMPARE(form.Edit6->text(), QStringLiteral("35"));
    QVERIFY(form.Memo1->toPlainText().isEmpty());
    QVERIFY(!form.CheckBox1->isChecked());
    QCOMPARE(form.WriteToImage, 0);
    QCOMPARE(QApplication::focusWidget(), form.BitBtn1);
    QVERIFY(dialogs.prompts.seen.empty());
    QVERIFY(dialogs.errors.empty());
    // The track table is filled while the window is made.
    QCOMPARE(form.TrackOffsets[2], 10752);
    // The index is the number of tracks before the offset. Index 2 gives 2 * 21 * 256 = 10752.
    // Index 39 has 17 tracks of 21 sectors, 7 of 19, 6 of 18 and 9 of 17 before it: 357 + 133 +
    // 108 + 153 = 751 sectors, or 192256 bytes. The table therefore reaches past the 35 tracks
    // shown in the window.
    QCOMPARE(form.TrackOffsets[39], 192256);
  }

  // Every control keeps its listed place. Labels take the width their
  // caption needs in the host's font, as the original platform's labels size
  // themselves; buttons and the check box grow to the right when their
  // caption needs it. Both are checked on the captions themselves below.
  void controlLayout_data() {
    // The column names and types must match the QFETCH lines of controlLayout, and each row must
    // give its values in this order. Qt Test stores a plain string literal as a QString, which is
    // why the rows need no conversion.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<Sizing>("sizing");
    // The width in a Caption row is not compared, and readOnly counts only for line edits; labels
    // and buttons carry false as a filler.
    QTest::newRow("Label1") << "Label1" << QRect(152, 35, 46, 13) << "used AUs" << false << Sizing::Caption;
    QTest::newRow("Label3") << "Label3" << QRect(152, 88, 73, 13) << "reserved tracks" << false << Sizing::Caption;
    QTest::newRow("Label7") << "Label7" << QRect(276, 88, 79, 13) << "number of tracks" << false << Sizing::Caption;
    QTest::newRow("Label8") << "Label8" << QRect(17, 166, 186, 13) << "Directory (click on a filename for action)"
                            << false << Sizing::Caption;
    QTest::newRow("Label4") << "Label4" << QRect(16, 88, 117, 13) << "number of dir entries/sec" << false
                            << Sizing::Caption;
    QTest::newRow("Label2") << "Label2" << QRect(276, 35, 58, 13) << "unused AUs" << false << Sizing::Caption;
    QTest::newRow("Label5") << "Label5" << QRect(389, 53, 66, 13) << "Experimental !" << false << Sizing::Caption;
    QTest::newRow("BitBtn1") << "BitBtn1" << QRect(16, 40, 117, 25) << "Pick D64 file" << false << Sizing::Grows;
    QTest::newRow("Edit1") << "Edit1" << QRect(16, 8, 441, 21) << "none" << false << Sizing::Exact;
    QTest::newRow("Edit2") << "Edit2" << QRect(152, 54, 65, 21) << "0" << true << Sizing::Exact;
    QTest::newRow("Edit4") << "Edit4" << QRect(152, 108, 65, 21) << "2" << true << Sizing::Exact;
    QTest::newRow("Edit6") << "Edit6" << QRect(276, 108, 65, 21) << "35" << true << Sizing::Exact;
    QTest::newRow("Edit3") << "Edit3" << QRect(16, 108, 65, 21) << "8" << true << Sizing::Exact;
    // For Memo1 only place and size are compared, since it is neither label, button nor line edit.
    // Its empty text is checked in startUpState and its being editable in looks.
    QTest::newRow("Memo1") << "Memo1" << QRect(16, 192, 442, 289) << "" << false << Sizing::Exact;
    QTest::newRow("Button1") << "Button1" << QRect(368, 160, 89, 25) << "DIR to clipboard" << false << Sizing::Grows;
    QTest::newRow("BitBtn2") << "BitBtn2" << QRect(256, 160, 91, 25) << "Add file" << false << Sizing::Grows;
    QTest::newRow("Edit5") << "Edit5" << QRect(276, 54, 65, 21) << "0" << true << Sizing::Exact;
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(371, 72, 89, 17) << "Write to image" << false << Sizing::Grows;
  }

  // The form is not shown here: places and sizes must already be set when its constructor returns.
  void controlLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, readOnly);
    QFETCH(Sizing, sizing);
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    QWidget* control = Controls(form).value(name);
    // value() returns a null pointer for a name that Controls does not hold. QVERIFY leaves the
    // test at that point, before the pointer is used.
    QVERIFY(control);
    QCOMPARE(control->pos(), geometry.topLeft());
    switch (sizing) {
      case Sizing::Exact: QCOMPARE(control->size(), geometry.size()); break;
      case Sizing::Caption: QCOMPARE(control->height(), geometry.height()); break;
      case Sizing::Grows:
        QCOMPARE(control->height(), geometry.height());
        QVERIFY2(control->width() >= geometry.width(), qPrintable(QString::number(control->width())));
        break;
    }
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), text);
    // QAbstractButton is the base of both the push buttons and the check box, so one cast covers
    // all four.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), text);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QCOMPARE(edit->text(), text);
      QCOMPARE(edit->isReadOnly(), readOnly);
    }
  }

  void looks() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    QVERIFY(!form.Label6->text().isEmpty());
    // QFontInfo describes the font the host really found, whereas QFont only repeats what was
    // asked for. The listing is lined up with spaces, so a proportional substitute would break its
    // columns.
    QVERIFY(QFontInfo(form.Memo1->font()).fixedPitch());
    QCOMPARE(form.Memo1->font().pointSize(), 9);
    QCOMPARE(form.font().pointSize(), 8);
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.Memo1->isReadOnly());
    for (QPushButton* button : {form.BitBtn1, form.BitBtn2}) {
      const QIcon icon = button->icon();
      QVERIFY(!icon.isNull());
      const QImage normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
      const QImage disabled = icon.pixmap(16, 16, QIcon::Disabled).toImage();
      QCOMPARE(normal.size(), QSize(16, 16));
      QVERIFY(normal != disabled);
    }
    // A buddy ties a caption to the field it names, for keyboard shortcuts and screen readers.
    // "used AUs" belongs to Edit2 and "unused AUs" to Edit5, the fields that pickListsTheDirectory
    // checks.
    QCOMPARE(form.Label1->buddy(), form.Edit2);
    QCOMPARE(form.Label2->buddy(), form.Edit5);
    QCOMPARE(form.Label8->buddy(), form.Memo1);
  }

  // The red and the teal text as drawn: the labels' solid glyph pixels have
  // their colours, and no other control shows either colour.
  void colouredLabelsAreDrawnInTheirColours() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // grab() has the window paint itself into a pixmap, so other windows on the screen cannot get
    // into the picture.
    const QImage picture = form.grab().toImage();
    const QColor red(0xFF, 0x00, 0x00), teal(0x00, 0x80, 0x80);
    // The least counts are low because glyph shapes and smoothing differ between fonts; the checks
    // for the wrong colour below demand exactly 0.
    QVERIFY2(PixelsNear(picture, form.Label5->geometry(), red) >= 15,
             qPrintable(QString::number(PixelsNear(picture, form.Label5->geometry(), red))));
    QVERIFY2(PixelsNear(picture, form.Label6->geometry(), teal) >= 40,
             qPrintable(QString::number(PixelsNear(picture, form.Label6->geometry(), teal))));
    QCOMPARE(PixelsNear(picture, form.Label5->geometry(), teal), 0);
    QCOMPARE(PixelsNear(picture, form.Label6->geometry(), red), 0);
    for (QWidget* other : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label8),
                           static_cast<QWidget*>(form.CheckBox1), static_cast<QWidget*>(form.Button1)}) {
      // Neither count can be negative, so a sum of 0 means that both colours are absent.
      QCOMPARE(PixelsNear(picture, other->geometry(), red) + PixelsNear(picture, other->geometry(), teal), 0);
    }
  }

  // Each caption fits the room its control draws it in, in the control's
  // own font, so none is cut short.
  void captionsShowWhole() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QHash<QString, QWidget*> controls = Controls(form);
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
      QWidget* control = it.value();
      // Line edits and the listing have no caption, which leaves the eight labels, three push
      // buttons and the check box.
      if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control)) continue;
      const CaptionSpace space = CaptionSpaceOf(control);
      const QString what = it.key() + QLatin1Char(' ') + QString::number(space.Needed) + QStringLiteral(" in ") +
                           QString::number(space.Room.width());
      // An empty caption would fit any room, so the test first demands a real width.
      QVERIFY2(space.Needed > 10, qPrintable(what));
      QVERIFY2(space.Needed <= space.Room.width(), qPrintable(what));
      // The font's height can be a fraction, so one pixel more than the room is accepted: a room
      // 13 pixels high takes a height of up to 14.
      QVERIFY2(space.NeededHeight <= space.Room.height() + 1, qPrintable(what));
    }
  }

  // No control covers another, and all of them lie inside the window.
  void controlsNeitherOverlapNorLeaveTheWindow() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    const QHash<QString, QWidget*> controls = Controls(form);
    for (auto a = controls.cbegin(); a != controls.cend(); ++a) {
      // This also limits how far the Grows controls may widen. CheckBox1 starts at 371 and is
      // listed 89 wide, so in a window 475 wide it has 15 pixels to spare; BitBtn2 has 21 before
      // it reaches Button1 at 368.
      QVERIFY2(form.rect().contains(a.value()->geometry()), qPrintable(a.key()));
      // Starting after `a` compares each pair once and never a control with itself.
      for (auto b = std::next(a); b != controls.cend(); ++b) {
        QVERIFY2(!a.value()->geometry().intersects(b.value()->geometry()), qPrintable(a.key() + " and " + b.key()));
      }
    }
  }

  void tabOrderVisitsEveryControlOnce() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QWidget*> expected = {form.BitBtn1, form.Edit1,   form.Edit2,   form.Edit4, form.Edit6,    form.Edit3,
                                      form.Memo1,   form.Button1, form.BitBtn2, form.Edit5, form.CheckBox1};
    form.BitBtn1->setFocus();
    // Two rounds, so that the step from CheckBox1 back to BitBtn1 is checked too. The focus is
    // compared before each Tab, and the key goes to whichever widget has the focus, as a real key
    // press would.
    for (int i = 0; i < expected.size() * 2; ++i) {
      QCOMPARE(QApplication::focusWidget(), expected[i % expected.size()]);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The listing passes Tab on instead of typing it.
    QVERIFY(!form.Memo1->toPlainText().contains(QLatin1Char('\t')));
  }

  void pickListsTheDirectory() {
    ScratchDir dir;
    const QString path = QString::fromStdString(SampleImage(dir));
    FakeDialogs dialogs;
    dialogs.chosen.push_back(path);
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    // The form hands over its filter as name and pattern pairs divided by bars; turning them into
    // another dialog's format would be the job of the Dialogs implementation.
    QCOMPARE(dialogs.filters, std::vector<QString>{QStringLiteral("D64-Files|*.D64|All|*.*")});
    QCOMPARE(form.Edit1->text(), path);
    QCOMPARE(form.Memo1->toPlainText(), kSampleListing);
    // 16 + 5 + 1 = 22 units are in use. With the 112 unused ones they make 134, the number an
    // image without files shows in pickReportsAMissingBootMark.
    QCOMPARE(form.Edit2->text(), QStringLiteral("22"));
    QCOMPARE(form.Edit5->text(), QStringLiteral("112"));
    // Entries are directory slots, not files: the two extents of BIG.DAT count separately.
    QCOMPARE(form.DirTable.EntryCount, 3);
    QVERIFY(dialogs.prompts.seen.empty());
    QVERIFY(dialogs.errors.empty());
    QCOMPARE(QApplication::focusWidget(), form.Memo1);
    QCOMPARE(form.Memo1->textCursor().position(), 0);
    // Canonical paths are compared because the folder for temporary files may be reached through a
    // symbolic link.
    QCOMPARE(QDir::current().canonicalPath(), QDir(QString::fromStdString(dir.Path())).canonicalPath());

    // The next dialog offers the file chosen last.
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    // No choice is left in the script, so this second dialog is cancelled; OpenFile records the
    // offered path before it answers.
    QCOMPARE(dialogs.offered.back(), path);
  }

  void pickReportsAMissingBootMark() {
    ScratchDir dir;
    ImageBuilder builder;
    builder.ClearBootMark();
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(builder.WriteTo(dir.File("plain.d64"))));
    TForm1 form(&dialogs);
    // The handler is called directly, so the window need not be shown or active.
    form.BitBtn1Click();
    QCOMPARE(dialogs.prompts.seen,
             std::vector{testing_support::Inform("Probably not an original C64 CP/M diskette !")});
    // The message is only a notice: the image is still read, and all 134 units count as unused.
    QCOMPARE(form.Edit5->text(), QStringLiteral("134"));
  }

  void cancelChangesNothing() {
    ScratchDir dir;
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(SampleImage(dir)));
    // An explicit Cancel. The checks below compare with the state the first pick left, so they
    // would notice any field cleared before the answer is known.
    dialogs.chosen.push_back(std::nullopt);
    TForm1 form(&dialogs);
    form.BitBtn1Click();
    const QString path = form.Edit1->text();

    form.BitBtn1Click();

    QCOMPARE(form.Edit1->text(), path);
    QCOMPARE(form.Memo1->toPlainText(), kSampleListing);
    QCOMPARE(form.Edit2->text(), QStringLiteral("22"));
    QCOMPARE(form.DirTable.EntryCount, 3);
    QVERIFY(dialogs.errors.empty());
  }

  void missingImageShowsTheSystemsMessage() {
    ScratchDir dir;
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(SampleImage(dir)));
    const QString missing = QString::fromStdString(dir.File("gone.d64"));
    dialogs.chosen.push_back(missing);
    TForm1 form(&dialogs);
    form.BitBtn1Click();

    form.BitBtn1Click();

    QCOMPARE(dialogs.errors.size(), 1u);
    QVERIFY2(dialogs.errors[0].contains(QStringLiteral("No such file or directory")), qPrintable(dialogs.errors[0]));
    QVERIFY(dialogs.errors[0].contains(missing));
    // The path field already names the new file; the rest still shows the old image.
    QCOMPARE(form.Edit1->text(), missing);
    QCOMPARE(form.Memo1->toPlainText(), kSampleListing);
    QCOMPARE(form.Edit5->text(), QStringLiteral("112"));
    QCOMPARE(form.DirTable.EntryCount, 3);
    // A click on the old listing says whose it is and extracts nothing.
    form.Memo1->moveCursor(QTextCursor::Start);
    form.Memo1Click();
    // The warning is the only prompt, so it comes in place of the question whether to extract. It
    // names sample.d64, the image listed last, although the path field already shows the missing
    // one.
    QCOMPARE(dialogs.prompts.seen,
             std::vector{testing_support::Warn(transfer::ListingOfAnotherImageMessage(dir.File("sample.d64")))});
    // The window goes on taking commands.
    dialogs.chosen.push_back(QString::fromStdString(dir.File("sample.d64")));
    form.BitBtn1Click();
    QCOMPARE(dialogs.errors.size(), 1u);
  }

  void clipboardGetsEveryLineWithCrLf() {
    ScratchDir dir;
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(SampleImage(dir)));
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.BitBtn1Click();
    QTextCursor cursor = form.Memo1->textCursor();
    // A caret inside the first line and the focus on another button make side effects visible:
    // copying must leave position 5 and no selection, and must move the focus to the listing.
    cursor.setPosition(5);
    form.Memo1->setTextCursor(cursor);
    form.BitBtn1->setFocus();

    QTest::mouseClick(form.Button1, Qt::LeftButton);

    QString expected = kSampleListing;
    expected.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QVERIFY(expected.endsWith(QStringLiteral("Records\r\n")));
    QCOMPARE(form.Memo1->textCursor().position(), 5);
    QVERIFY(!form.Memo1->textCursor().hasSelection());
    QCOMPARE(QApplication::focusWidget(), form.Memo1);
  }

  // A name byte 0xA0 (a space with its attribute bit) is listed as a
  // no-break space, and the clipboard keeps it: the listing's characters go
  // there unchanged.
  void clipboardKeepsTheListingsCharacters() {
    ScratchDir dir;
    ImageBuilder builder;
    // A hex escape in a literal takes in every hex digit that follows. It ends after A0 here
    // because X is not one; a letter from A to F in that place would have to go into a separate
    // literal.
    builder.SetEntry(0, {0, "NBSP", "T\xA0X", 0, 3, {2}});
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(builder.WriteTo(dir.File("nbsp.d64"))));
    TForm1 form(&dialogs);
    form.BitBtn1Click();
    const QString line = QStringLiteral("NBSP.T") + QChar(0xA0) + QStringLiteral("X         384 Bytes   3 Records");
    // The block's text is read because toPlainText() turns no-break spaces into plain ones and
    // would hide the difference. The name is 8 characters long, so 9 spaces bring 384 to its end
    // in column 20, as 7 do after README.TXT.
    QCOMPARE(form.Memo1->document()->firstBlock().text(), line);

    form.Button1Click();

    QCOMPARE(QApplication::clipboard()->text(), line + QStringLiteral("\r\n"));
    QVERIFY(dialogs.errors.empty());
  }

  // A focused button is pressed by Enter and by the keypad's Enter, as by
  // Space.
  void enterPressesTheFocusedButton() {
    ScratchDir dir;
    FakeDialogs dialogs;
    dialogs.chosen.push_back(QString::fromStdString(SampleImage(dir)));
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.BitBtn1->setFocus();
    QTest::keyClick(form.BitBtn1, Qt::Key_Return);
    QCOMPARE(dialogs.filters, std::vector<QString>{QStringLiteral("D64-Files|*.D64|All|*.*")});
    QCOMPARE(form.Memo1->toPlainText(), kSampleListing);

    // The clipboard outlives a test, and an earlier one may have left this same listing there.
    // Clearing it makes sure that the text found below comes from this key press.
    QApplication::clipboard()->clear();
    form.Button1->setFocus();
    QTest::keyClick(form.Button1, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString(kSampleListing).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));

    form.BitBtn2->setFocus();
    QTest::keyClick(form.BitBtn2, Qt::Key_Return);
    // The only scripted choice was used by the pick, so "Add file" gets a Cancel. The second
    // recorded filter is the proof that its button was pressed.
    QCOMPARE(dialogs.filters.size(), 2u);
    QCOMPARE(dialogs.filters.back(), QStringLiteral("CP/M files (8+3 naming convention !)|*.*"));
    QVERIFY(dialogs.errors.empty());
  }

  void writeToImageFollowsTheBox() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    QVERIFY(form.CheckBox1->isChecked());
    // WriteToImage is a number that must follow the box both ways: the mouse sets it to 1, and
    // Space takes it to 0 and back to 1. No prompt may appear on any of these changes.
    QCOMPARE(form.WriteToImage, 1);
    form.CheckBox1->setFocus();
    QTest::keyClick(form.CheckBox1, Qt::Key_Space);
    QVERIFY(!form.CheckBox1->isChecked());
    QCOMPARE(form.WriteToImage, 0);
    QTest::keyClick(form.CheckBox1, Qt::Key_Space);
    QCOMPARE(form.WriteToImage, 1);
    QVERIFY(dialogs.prompts.seen.empty());
  }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The class is declared
// in a source file instead of a header, so the moc output has to be included after it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
