// Renders the tray's pictures for the README: the icon with and without its
// badge at the usual tray sizes on a light panel, and the tray menu of a real
// window (scripts/screenshots.sh).
#include "app/frmMain.h"
#include "desktop/AppIcon.h"
#include "desktop/TrayBadge.h"
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPainter>

#include <cstdio>

namespace {

QImage panel() {
    const QList<int> sizes{16, 22, 32, 48};
    const int gap = 12;
    int width = gap;
    for (int s : sizes)
        width += 2 * (s + gap);
    QImage image(width, 48 + 2 * gap, QImage::Format_ARGB32);
    image.fill(QColor(0xee, 0xee, 0xec));
    QPainter p(&image);
    int x = gap;
    for (int count : {0, 3})
        for (int s : sizes) {
            p.drawPixmap(x, (image.height() - s) / 2, badgedIcon(appIcon(), count).pixmap(s, s));
            x += s + gap;
        }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QFile account(work + "/account.dat");
    if (!account.open(QIODevice::WriteOnly) || account.write("127.0.0.1\r\nreader\r\nsecret\r\n") < 0)
        return 1;
    account.close();
    frmMain window(work);
    TrayIcon tray(&window, window.checker(), 0);
    window.show();
    QMenu* menu = tray.menu();
    menu->popup(QPoint(0, 0));
    const bool ok = panel().save(out + "/tray-badge.png") && menu->grab().save(out + "/tray-menu.png");
    std::printf("%s\n", ok ? "saved tray-badge.png and tray-menu.png" : "could not save the pictures");
    return ok ? 0 : 1;
}
