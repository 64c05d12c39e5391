/*
 * Paints the count badge and the warning mark onto copies of an icon's pixmaps. Both public
 * functions draw each size separately, so digits and outlines are proportioned for that size
 * rather than scaled from one picture.
 */
#include "TrayBadge.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace {

QPixmap badged(const QPixmap& base, int count) {
    QPixmap pm = base;
    const int side = pm.width();
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setBold(true);
    // Most of the icon's height: at 16 px the digits are some 9 px tall.
    font.setPixelSize(qMax(8, side * 9 / 16));
    // The font must be set before the text is measured, since the badge's width follows from it.
    p.setFont(font);
    const int textWidth = p.fontMetrics().horizontalAdvance(text);
    const int height = qMax(9, side * 10 / 16);
    // At least as wide as high, so one digit gets a round disc, and never wider than the icon. At
    // 16 px the height is 10, and a text 12 px wide gives 14.
    const int width = qMin(side, qMax(height, textWidth + side / 8));
    const QRectF disc(side - width, side - height, width, height);
    p.setPen(QPen(Qt::white, qMax(1.0, side / 16.0)));
    // Blue: the icon's own disc is red.
    p.setBrush(QColor(0x1a, 0x5f, 0xb4));
    p.drawRoundedRect(disc, height / 2.0, height / 2.0);
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, text);
    return pm;
}

QPixmap marked(const QPixmap& base) {
    QPixmap pm = base;
    const int side = pm.width();
    const qreal d = qMax(8.0, side * 9.0 / 16.0);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, d, d);
    p.setPen(QPen(Qt::white, qMax(1.0, side / 16.0)));
    p.setBrush(QColor(0xf5, 0xa6, 0x23));
    p.drawEllipse(disc);
    QFont font;
    font.setBold(true);
    // At 16 px the disc is 9 px across and the "!" 7 px high; at 64 px they are 36 and 30.
    font.setPixelSize(qMax(7, int(d * 0.85)));
    p.setFont(font);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(disc, Qt::AlignCenter, QStringLiteral("!"));
    return pm;
}

} // namespace

QIcon markedIcon(const QIcon& icon) {
    QIcon out;
    for (int size : {16, 22, 24, 32, 48, 64})
        out.addPixmap(marked(icon.pixmap(size, size)));
    return out;
}

QIcon badgedIcon(const QIcon& icon, int count) {
    if (count <= 0)
        return icon;
    QIcon out;
    for (int size : {16, 22, 24, 32, 48, 64})
        out.addPixmap(badged(icon.pixmap(size, size), count));
    return out;
}
