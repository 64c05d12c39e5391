// An XEmbed tray already on the X display when the program starts (a
// selection owner of the test's own under Xvfb, no StatusNotifierWatcher on
// the private session bus): the icon is made at once, not after the wait for
// a panel that may still be starting. A process of its own: Qt settles the
// tray protocol once per process.
#include "AccountWindow.h"
#include "BackgroundWindowFixture.h"
#include "XEmbedTrayOwner.h"
#include "app/Background.h"
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

class tst_XEmbedTray : public QObject, BackgroundWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { closeWindow(); }
    void trayThereAtStartGetsTheIconAtOnce();

private:
    XEmbedTrayOwner m_tray;
};

void tst_XEmbedTray::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(m_tray.start(), qPrintable(m_tray.errorString()));
    freshWindowState();
}

void tst_XEmbedTray::trayThereAtStartGetsTheIconAtOnce() {
    m_window = openAccountWindow(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n", 10000, quint16(1));
    QVERIFY(m_window);
    m_window->hide();
    StartOptions options;
    options.hidden = true;
    QElapsedTimer clock;
    clock.start();
    // The wait for a panel is a day: only the tray that is there can bring the icon.
    m_background = new Background(m_window.get(), options, 24 * 3600 * 1000);
    TrayIcon* tray = m_background->tray();
    QSignalSpy decided(tray, &TrayIcon::decided);
    QVERIFY(decided.wait(1000));
    QCOMPARE(decided.at(0).at(0).toBool(), true);
    QVERIFY(tray->icon());
    QVERIFY(tray->isShown());
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    // Hidden at the start, and reachable from the tray: it stays hidden.
    QVERIFY(!m_window->isVisible());
    qInfo("The icon came %lld ms after the start.", qint64(clock.elapsed()));
}

int main(int argc, char** argv) {
    // The XEmbed tray needs the X11 platform; the offscreen one has none.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_XEmbedTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xembedtray.moc"
