// The new-mail sound where the notification service plays none: played here
// through libcanberra, into ALSA's file plugin (a private ~/.asoundrc), so the
// test hears exactly the samples that reach the sound device.
#include "TestFiles.h"
#include "desktop/NotificationSound.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A mono 16-bit WAV of `frames` samples, a square wave.
QByteArray wav(int frames) {
    QByteArray samples;
    for (int i = 0; i < frames; ++i) {
        // Ten samples low, then ten high: samples 0 to 9 are -8000, 10 to 19 are 8000. At 8000
        // samples a second that is a 400 Hz tone.
        const qint16 v = (i / 10) % 2 ? 8000 : -8000;
        samples.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    auto le32 = [](quint32 v) {
        QByteArray b;
        for (int shift = 0; shift < 32; shift += 8)
            b.append(char((v >> shift) & 0xff));
        return b;
    };
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + char(v >> 8); };
    // RIFF counts what follows its own size field: 36 bytes of headers plus the samples. The byte
    // rate is 8000 samples of 2 bytes each, so 16000.
    return "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) + samples;
}

} // namespace

class tst_NotificationSound : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void playedWhereTheServiceCannot_data();
    void playedWhereTheServiceCannot();

private:
    QTemporaryDir m_home;
    QString output() const { return m_home.path() + QStringLiteral("/played.raw"); }
};

void tst_NotificationSound::initTestCase() {
    QVERIFY(m_home.isValid());
    // Before anything loads ALSA's configuration.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Makes libcanberra use its ALSA backend, so the sound goes through the .asoundrc written
    // below and not to another sound server.
    qputenv("CANBERRA_DRIVER", "alsa");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/data"));
    // Replaces the system's data directories, so a theme installed on the machine cannot supply a
    // sound of another length.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home.path() + "/system"));
    QVERIFY(writeRaw(m_home.path() + "/.asoundrc",
                     "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                         QFile::encodeName(output()) + "\"\n  format \"raw\"\n}\n"));
    // The user's sound theme, with the one sound a new mail asks for.
    QVERIFY(QDir().mkpath(m_home.path() + "/system/sounds/freedesktop/stereo"));
    QVERIFY(writeRaw(m_home.path() + "/system/sounds/freedesktop/index.theme",
                     "[Sound Theme]\nName=Test\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n"));
    QVERIFY(writeRaw(m_home.path() + "/system/sounds/freedesktop/stereo/message-new-email.wav", wav(3000)));
    // Longer than the theme's sound, so the byte count tells which of the two was played: 8000
    // here against 6000.
    QVERIFY(writeRaw(m_home.path() + "/chime.wav", wav(4000)));
}

void tst_NotificationSound::init() {
    // Bytes left by the row before must not count towards this one.
    QFile::remove(output());
}

void tst_NotificationSound::playedWhereTheServiceCannot_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<qint64>("bytes");
    // 3000 mono samples of 2 bytes make 6000 bytes; the chime's 4000 make 8000. Neither row's
    // capabilities list "sound", which is what makes the program play it here.
    QTest::newRow("the theme's sound") << QByteArray("on") << QStringList{"actions", "body"} << qint64(6000);
    QTest::newRow("a file of the user's")
        << QFile::encodeName(m_home.path() + "/chime.wav") << QStringList{} << qint64(8000);
}

void tst_NotificationSound::playedWhereTheServiceCannot() {
    QFETCH(QByteArray, value);
    QFETCH(QStringList, capabilities);
    QFETCH(qint64, bytes);
    QString why;
    const std::optional<NotificationSound> sound = NotificationSound::parse(value, &why);
    QVERIFY2(sound, qPrintable(why));
    sound->playUnlessServiceCan(capabilities);
    // Playing goes on after the call returns. A new QFileInfo on each try reads the size afresh,
    // and a file not yet there counts as 0.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output()).size(), bytes, 10000);
}

QTEST_MAIN(tst_NotificationSound)
#include "tst_notificationsound.moc"
