#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QPlainTextEdit;
class QTimer;

// Puts a message body into the reading pane. A large body goes in slice by
// slice from the event loop, so a click on a message of many megabytes never
// holds the window up; the first slice shows at once.
class BodyLoader : public QObject {
    Q_OBJECT
public:
    // The loader of this pane, made on first use; it lives as the pane's child.
    static BodyLoader* of(QPlainTextEdit* pane);

    // Replaces what the pane shows; a body still going in is dropped. Bytes are
    // in the local 8-bit encoding, as received.
    void show(const QByteArray& body);
    void show(const QString& text);

    bool isLoading() const;

    // Bytes put in per turn of the event loop.
    static constexpr qsizetype SliceBytes = 256 * 1024;

private:
    explicit BodyLoader(QPlainTextEdit* pane);
    template <class Text> void start(const Text& text, Text& held);
    void appendSlice();
    template <class Text> void appendSliceOf(Text& held);

    QPlainTextEdit* m_pane;
    QTimer* m_timer;
    QByteArray m_body; // the rest of a body still going in, or
    QString m_text;    // the rest of a text still going in
    qsizetype m_done = 0;
};
