/*
 * Paints two button icons by hand and derives the disabled state of each from its finished
 * picture. Both icon functions start from a transparent pixmap, paint in an inner block and hand
 * the result to one helper, which adds a greyed copy. The block matters: it ends the painter
 * before the pixmap is read.
 */
#include "ui/ButtonPictures.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace ui {

namespace {

// With a pen, drawRect covers one pixel more each way: the body is 7 x 5 pixels, so a folder at y
// 10 ends on row 15, the last one.
void DrawFolder(QPainter& painter, int x, int y) {
  painter.setPen(QColor(128, 96, 0));
  painter.setBrush(QColor(255, 220, 64));
  painter.drawRect(x, y + 1, 6, 4);  // body
  painter.drawRect(x, y, 3, 1);      // tab
}

// The disabled image: the picture in grey, lighter and half transparent.
QPixmap Greyed(const QPixmap& normal) {
  QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Halving maps 0..255 to 0..127, so black becomes 128 and white 255: nothing is darker than
      // middle grey.
      const int grey = 128 + qGray(c.rgb()) / 2;
      image.setPixelColor(x, y, QColor(grey, grey, grey, c.alpha() / 2));
    }
  }
  return QPixmap::fromImage(image);
}

QIcon WithDisabled(const QPixmap& normal) {
  QIcon icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(Greyed(normal), QIcon::Disabled);
  return icon;
}

QPixmap Blank() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QIcon FolderTreeIcon() {
  QPixmap pixmap = Blank();
  {
    QPainter painter(&pixmap);
    painter.setPen(QColor(64, 64, 64));
    painter.drawLine(3, 6, 3, 13);   // trunk from the top folder
    painter.drawLine(3, 9, 8, 9);    // branch to the middle folder
    painter.drawLine(3, 13, 8, 13);  // branch to the bottom folder
    DrawFolder(painter, 0, 0);
    DrawFolder(painter, 8, 6);
    DrawFolder(painter, 8, 10);
  }
  return WithDisabled(pixmap);
}

QIcon ArrowIntoPageIcon() {
  QPixmap pixmap = Blank();
  {
    QPainter painter(&pixmap);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(Qt::white);
    painter.drawRect(6, 1, 9, 14);                                   // the page
    for (int y = 4; y <= 12; y += 2) painter.drawLine(8, y, 13, y);  // its lines of text
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 0, 0));
    painter.drawRect(0, 7, 6, 3);  // shaft
    const QPoint head[] = {QPoint(6, 4), QPoint(11, 8), QPoint(6, 12)};
    painter.drawPolygon(head, 3);
  }
  return WithDisabled(pixmap);
}

}  // namespace ui
