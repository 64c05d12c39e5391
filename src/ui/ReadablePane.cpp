#include "ui/ReadablePane.h"

#include "readable/ReadableView.h"
#include "ui/BodyLoader.h"
#include "ui/ReadableText.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

ReadablePane::ReadablePane(QPlainTextEdit* pane)
    : QObject(pane), m_pane(pane), m_loader(new BodyLoader(pane)),
      m_decoded(new QAction(QStringLiteral("Show decoded text"), this)) {
    m_decoded->setObjectName(QStringLiteral("mnuShowDecodedText"));
    m_decoded->setCheckable(true);
    connect(m_decoded, &QAction::toggled, this, &ReadablePane::showCurrent);
    // A message of many megabytes is decoded while the next one waits, never beside it.
    m_pool.setMaxThreadCount(1);
    connect(&m_watcher, &QFutureWatcher<QString>::finished, this, &ReadablePane::decodingFinished);
    // Right click and the Menu key both come here.
    m_pane->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pane, &QWidget::customContextMenuRequested, this, &ReadablePane::showContextMenu);
}

bool ReadablePane::isDecoded() const {
    return m_decoded->isChecked();
}

void ReadablePane::showContextMenu(const QPoint& pos) {
    QMenu* menu = m_pane->createStandardContextMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(m_decoded);
    menu->popup(m_pane->viewport()->mapToGlobal(pos));
}

void ReadablePane::show(const CMessages::Ptr& message) {
    m_current = message;
    showCurrent();
}

void ReadablePane::showCurrent() {
    if (!m_current)
        return;
    if (!isDecoded())
        m_loader->show(m_current->MessageBody());
    else if (!m_running)
        startDecoding();
    // else the running decode ends first and then starts this one.
}

void ReadablePane::startDecoding() {
    m_running = true;
    m_decoding = m_current;
    // The worker holds its own copy; the record's bytes are shared, not copied.
    m_watcher.setFuture(QtConcurrent::run(&m_pool, [message = CMessage(*m_current)] {
        return ReadableText::paneTextOf(ReadableView::contentOf(message));
    }));
}

void ReadablePane::decodingFinished() {
    if (!m_running)
        return;
    m_running = false;
    const CMessages::Ptr decoded = std::exchange(m_decoding, nullptr);
    if (!isDecoded() || !m_current)
        return;
    if (decoded == m_current) {
        // Taken out of the future, so the text is not held twice once it is in the pane.
        m_loader->show(m_watcher.future().takeResult());
    } else {
        startDecoding();
    }
}
