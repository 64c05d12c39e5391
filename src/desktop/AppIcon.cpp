/*
 * Supplies the program icon at any requested size from a fixed set of square pictures in the
 * program's resources. appIcon wraps the engine in a QIcon, and painting goes through pixmap,
 * which loads, shrinks and keeps one picture per side length. A disabled or selected look is
 * derived from the kept picture by the widget style.
 */
#include "AppIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <array>
#include <map>

namespace {

// Keep these ascending: pixmap takes the first one that is large enough, and back() is the upper
// limit.
constexpr std::array kSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The PNGs drawn at build time from the SVG, each read when a size is first
// asked for: an idle window shows one or two of them, not all eight.
class AppIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // A request for 40 by 60 gives side 40, filled from the 48 picture; 300 by 300 is held at
        // 256.
        const int side = std::min({size.width(), size.height(), kSizes.back()});
        if (side <= 0)
            return QPixmap();
        QPixmap& drawn = m_drawn[side];
        // A failed load leaves the entry null, so the next request for this side tries again.
        if (drawn.isNull()) {
            // The smallest drawn size that covers it, scaled down if need be.
            int from = kSizes.back();
            for (int s : kSizes)
                if (s >= side) {
                    from = s;
                    break;
                }
            drawn.load(QStringLiteral(":/icon/%1x%1/apps/quillmere.png").arg(from));
            if (from != side && !drawn.isNull())
                drawn = drawn.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // Without a QApplication there is no widget style to ask, so the plain picture serves for
        // every mode.
        if (mode == QIcon::Normal || mode == QIcon::Active || drawn.isNull() ||
            !qobject_cast<QApplication*>(qApp))
            return drawn;
        QStyleOption option;
        return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        painter->drawPixmap(rect, pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min({size.width(), size.height(), kSizes.back()});
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int s : kSizes)
            sizes.append(QSize(s, s));
        return sizes;
    }

    QIconEngine* clone() const override { return new AppIconEngine(*this); }
    QString key() const override { return QStringLiteral("QuillmereAppIcon"); }

private:
    std::map<int, QPixmap> m_drawn;
};

} // namespace

QIcon appIcon() {
    return QIcon(new AppIconEngine);
}
