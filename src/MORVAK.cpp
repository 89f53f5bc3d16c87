// MORVAK: lists, extracts and (experimentally) adds files on the CP/M file
// system of Commodore 64 D64 disk images.

#include <QApplication>

#include "Unit1.h"
#include "Version.h"

int main(int argc, char* argv[]) {
  // The application's name, shown as the title of its boxes, comes from the
  // executable's file name.
  QApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QString::fromLatin1(morvak::kVersion));
  TForm1 Form1;
  Form1.show();
  return application.exec();
}
