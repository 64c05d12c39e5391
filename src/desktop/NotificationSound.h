#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// The sound of a new-mail notification: the sound= line after the third line
// of account.dat, "on" (the default: the sound theme's message-new-email),
// "off", or the full path of a sound file. A notification service that lists
// the "sound" capability plays it from the notification's hints; where the
// service cannot, it is played here through libcanberra (the freedesktop sound
// theme's own library: it finds message-new-email in the user's theme and
// plays through PulseAudio, PipeWire or ALSA, whichever the desktop has).
class NotificationSound {
public:
    static constexpr char Name[] = "sound";
    static constexpr char ThemeSound[] = "message-new-email";

    enum class Mode { Theme, Off, File };

    // Empty with *problem set (a sentence) when the value cannot be used.
    static std::optional<NotificationSound> parse(const std::optional<QByteArray>& value, QString* problem);

    Mode mode() const { return m_mode; }
    const QString& file() const { return m_file; }

    // The hints that carry the sound to a service with these capabilities.
    void addHints(QVariantMap& hints, const QStringList& capabilities) const;
    // Plays the sound here when the service cannot; returns at once.
    void playUnlessServiceCan(const QStringList& capabilities) const;

private:
    Mode m_mode = Mode::Theme;
    QString m_file;
};
