#include "ui/BodyLoader.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

namespace {

constexpr auto kLoaderName = "quillmereBodyLoader";

// Where a slice that starts at `from` may end: after a line end when there is
// one near, else never inside a CR LF or a multi-byte character.
qsizetype sliceEnd(const QByteArray& body, qsizetype from) {
    const qsizetype limit = from + BodyLoader::SliceBytes;
    if (limit >= body.size())
        return body.size();
    const qsizetype lf = body.lastIndexOf('\n', limit - 1);
    if (lf >= from + BodyLoader::SliceBytes / 2)
        return lf + 1;
    qsizetype end = limit;
    while (end > from + 1 && ((uchar(body[end]) & 0xC0) == 0x80 || body[end - 1] == '\r'))
        --end;
    return end;
}

// The pane shows CR LF and a lone CR as line breaks, as setPlainText does.
QString paneText(const QByteArray& bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

BodyLoader* BodyLoader::of(QPlainTextEdit* pane) {
    if (auto* found =
            pane->findChild<BodyLoader*>(QLatin1StringView(kLoaderName), Qt::FindDirectChildrenOnly))
        return found;
    return new BodyLoader(pane);
}

BodyLoader::BodyLoader(QPlainTextEdit* pane) : QObject(pane), m_pane(pane), m_timer(new QTimer(this)) {
    setObjectName(QLatin1StringView(kLoaderName));
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &BodyLoader::appendSlice);
}

void BodyLoader::show(const QByteArray& body) {
    m_timer->stop();
    // A read-only pane needs no undo history, which would double what a large body costs.
    m_pane->setUndoRedoEnabled(false);
    m_body = body;
    const qsizetype first = sliceEnd(m_body, 0);
    m_pane->setPlainText(paneText(m_body.first(first)));
    m_done = first;
    if (m_done < m_body.size())
        m_timer->start();
    else
        m_body = QByteArray();
}

bool BodyLoader::isLoading() const {
    return m_timer->isActive();
}

void BodyLoader::appendSlice() {
    const qsizetype end = sliceEnd(m_body, m_done);
    QTextCursor cursor(m_pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(paneText(m_body.sliced(m_done, end - m_done)));
    m_done = end;
    if (m_done >= m_body.size()) {
        m_timer->stop();
        m_body = QByteArray();
    }
}
