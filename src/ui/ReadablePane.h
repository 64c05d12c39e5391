#pragma once

#include "message/CMessages.h"

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>

class BodyLoader;
class QAction;
class QPlainTextEdit;

// The reading pane's two views of a message. Exact (the default at every
// start): the body as received. Decoded, chosen with the checkable "Show
// decoded text" item of the pane's context menu: the readable text and the
// attachments (ReadableText::paneTextOf). Decoding runs off the UI thread, one
// message at a time; the text then goes in as BodyLoader puts in a large body.
class ReadablePane : public QObject {
    Q_OBJECT
public:
    // Gives the pane its context menu; lives as the pane's child.
    explicit ReadablePane(QPlainTextEdit* pane);

    // Shows the message in the chosen view; it stays the pane's message until the next call.
    void show(const CMessages::Ptr& message);

    QAction* decodedAction() const { return m_decoded; }
    bool isDecoded() const;
    // True while a message is being decoded for the pane.
    bool isDecoding() const { return m_running; }
    BodyLoader* loader() const { return m_loader; }

private:
    void showContextMenu(const QPoint& pos);
    void showCurrent();
    void startDecoding();
    void decodingFinished();

    QPlainTextEdit* m_pane;
    BodyLoader* m_loader;
    QAction* m_decoded;
    CMessages::Ptr m_current;
    // The message being decoded; its result is shown only if it is still the
    // pane's message in the decoded view, so repeated or stale requests cost nothing.
    CMessages::Ptr m_decoding;
    bool m_running = false;
    QThreadPool m_pool;
    QFutureWatcher<QString> m_watcher;
};
