/*
 * Reads the sound setting and sees that a notification's sound is played either by the service or
 * by this process. parse() turns the text into a mode and, for a file, its path. addHints() and
 * playUnlessServiceCan() then split the work by the same "sound" capability test, so both need the
 * same capabilities list; with differing lists the sound could come twice or not at all.
 */
#include "NotificationSound.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <canberra.h>
#include <mutex>

namespace {

bool serviceCanPlay(const QStringList& capabilities) {
    return capabilities.contains(QLatin1String("sound"));
}

// One context for the run: opening it connects to the sound server, which is
// done once, off the window's thread.
void play(const QByteArray& eventId, const QByteArray& file) {
    // Pool threads can arrive here together; the lock keeps them from creating two contexts and
    // makes them take turns using the one.
    static std::mutex lock;
    static ca_context* context = nullptr;
    const std::lock_guard<std::mutex> hold(lock);
    if (!context) {
        if (ca_context_create(&context) != CA_SUCCESS)
            return;
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Quillmere", CA_PROP_APPLICATION_ID,
                                "quillmere", CA_PROP_APPLICATION_ICON_NAME, "quillmere", nullptr);
    }
    int result = CA_SUCCESS;
    // An empty file name selects the theme's event sound. The property lists are variadic, so each
    // must end with nullptr.
    if (file.isEmpty())
        result = ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId.constData(), CA_PROP_EVENT_DESCRIPTION,
                                 "New mail", nullptr);
    else
        result = ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, file.constData(),
                                 CA_PROP_EVENT_DESCRIPTION, "New mail", nullptr);
    if (result != CA_SUCCESS)
        qWarning("Quillmere: the new-mail sound could not be played: %s", ca_strerror(result));
}

} // namespace

std::optional<NotificationSound> NotificationSound::parse(const std::optional<QByteArray>& value,
                                                          QString* problem) {
    NotificationSound sound;
    const QString text = value ? QString::fromLocal8Bit(*value).trimmed() : QString();
    // A missing line, an empty one and "on" all give the default Theme mode. The match is
    // case-sensitive: "On" falls through to the path checks and is refused as a relative path.
    if (text.isEmpty() || text == QLatin1String("on"))
        return sound;
    if (text == QLatin1String("off")) {
        sound.m_mode = Mode::Off;
        return sound;
    }
    const QFileInfo info(text);
    QString why;
    if (info.isRelative())
        why = QStringLiteral("it must be on, off or the full path of a sound file, such as "
                             "/usr/share/sounds/freedesktop/stereo/message.oga.");
    else if (!info.isFile() || !info.isReadable())
        why = QStringLiteral("the sound file %1 is not there or cannot be read.").arg(text);
    if (!why.isEmpty()) {
        // problem may be null, and it is left untouched when the value is accepted.
        if (problem)
            *problem = why;
        return std::nullopt;
    }
    sound.m_mode = Mode::File;
    sound.m_file = info.absoluteFilePath();
    return sound;
}

void NotificationSound::addHints(QVariantMap& hints, const QStringList& capabilities) const {
    switch (m_mode) {
    case Mode::Off:
        hints.insert(QStringLiteral("suppress-sound"), true);
        break;
    case Mode::Theme:
        if (serviceCanPlay(capabilities))
            hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(ThemeSound));
        break;
    case Mode::File:
        if (serviceCanPlay(capabilities))
            hints.insert(QStringLiteral("sound-file"), m_file);
        else // it plays here; the service's own sound would come on top
            hints.insert(QStringLiteral("suppress-sound"), true);
        break;
    }
}

void NotificationSound::playUnlessServiceCan(const QStringList& capabilities) const {
    if (m_mode == Mode::Off || serviceCanPlay(capabilities))
        return;
    // The path is encoded before the task starts and captured by value, so the pool thread reads
    // no member and this object may be gone by then. In Theme mode the array stays empty, which
    // play() takes as the theme sound.
    const QByteArray file = m_mode == Mode::File ? QFile::encodeName(m_file) : QByteArray();
    QThreadPool::globalInstance()->start([file] { play(ThemeSound, file); });
}
