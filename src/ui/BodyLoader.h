#pragma once

#include <QByteArray>
#include <QObject>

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

    // Replaces what the pane shows; a body still going in is dropped.
    void show(const QByteArray& body);

    bool isLoading() const;

    // Bytes put in per turn of the event loop.
    static constexpr qsizetype SliceBytes = 256 * 1024;

private:
    explicit BodyLoader(QPlainTextEdit* pane);
    void appendSlice();

    QPlainTextEdit* m_pane;
    QTimer* m_timer;
    QByteArray m_body;
    qsizetype m_done = 0;
};
