/*
 * Paints the light and the window icon in proportion to the requested size, and carries the light
 * to and from ICO files. InstallLightIcons saves what DrawLight paints, and LoadLight reads a file
 * back or paints the same light itself, so a failed install still leaves a picture to show.
 */
#include "console/qt/status_light.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cstdio>

namespace parlowen::window {
namespace {

QString FileName(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

bool WriteIcon(const std::filesystem::path& file, const QImage& image) {
  const QString target = FileName(file);
  const QString temporary = target + QStringLiteral(".tmp");
  // The format is named because the writer would otherwise go by the suffix, and ".tmp" tells it
  // nothing.
  QImageWriter writer(temporary, "ico");
  if (!writer.write(image)) {
    QFile::remove(temporary);
    return false;
  }
  // The temporary file sits beside the target, so the rename stays within one file system and a
  // half-written icon never appears under the final name.
  return std::rename(temporary.toLocal8Bit().constData(), target.toLocal8Bit().constData()) == 0;
}

}  // namespace

QImage DrawLight(bool green, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor bright = green ? QColor(120, 255, 120) : QColor(255, 130, 120);
  const QColor base = green ? QColor(20, 170, 40) : QColor(200, 30, 20);
  const QColor dark = green ? QColor(0, 80, 10) : QColor(100, 0, 0);
  // The margin leaves room for the outline, half of which falls outside the disc: at size 32 the
  // margin is 2.56 pixels and the pen 1.33 wide.
  const QRectF disc(size * 0.08, size * 0.08, size * 0.84, size * 0.84);
  // Shifting the centre up and left places the highlight off-centre: at size 32 it lies at (12.16,
  // 11.52) instead of (16, 16).
  QRadialGradient gradient(disc.center() - QPointF(size * 0.12, size * 0.14), size * 0.5);
  gradient.setColorAt(0.0, bright);
  gradient.setColorAt(0.6, base);
  gradient.setColorAt(1.0, dark);
  painter.setPen(QPen(QColor(40, 40, 40), std::max(1.0, size / 24.0)));
  painter.setBrush(gradient);
  painter.drawEllipse(disc);
  return image;
}

QIcon DrawWindowIcon() {
  QIcon icon;
  // Each size is painted afresh instead of scaled, and the pen never gets thinner than one pixel:
  // s / 20 would be 0.8 at size 16.
  for (int size : {16, 22, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(s * 0.06, s * 0.08, s * 0.88, s * 0.62), s * 0.16, s * 0.16);
    QPolygonF tail;
    tail << QPointF(s * 0.24, s * 0.66) << QPointF(s * 0.18, s * 0.94)
         << QPointF(s * 0.48, s * 0.68);
    bubble.addPolygon(tail);
    bubble.setFillRule(Qt::WindingFill);
    painter.setPen(QPen(QColor(10, 40, 90), std::max(1.0, s / 20.0)));
    painter.setBrush(QColor(40, 110, 200));
    painter.drawPath(bubble.simplified());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const qreal dot = s * 0.12;
    for (int i = 0; i < 3; ++i) {
      // At size 32 the dots are 3.84 wide and start at 7.68, 13.76 and 19.84.
      painter.drawEllipse(QRectF(s * (0.24 + 0.19 * i), s * 0.33, dot, dot));
    }
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

bool InstallLightIcons(const std::filesystem::path& folder) {
  bool ok = true;
  for (bool green : {true, false}) {
    const auto file = folder / (green ? kGreenLightFile : kRedLightFile);
    std::error_code error;
    // A failed check also reads as "missing", so the write is tried and its result decides; one
    // colour's failure does not stop the other.
    if (std::filesystem::exists(file, error)) continue;
    if (!WriteIcon(file, DrawLight(green))) ok = false;
  }
  return ok;
}

QPixmap LoadLight(const std::filesystem::path& file, bool green, int size) {
  QImageReader reader(FileName(file));
  QImage image = reader.read();
  if (image.isNull()) image = DrawLight(green, size);
  // A picture that is not square keeps its shape, so the result can be smaller than size one way:
  // 64x32 at size 16 becomes 16x8.
  return QPixmap::fromImage(
      image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace parlowen::window
