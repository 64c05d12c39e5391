#include "ui/BodyLoader.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

namespace {

constexpr auto kLoaderName = "quillmereBodyLoader";

bool continuesCharacter(char c) {
    return (uchar(c) & 0xC0) == 0x80;
}
bool continuesCharacter(QChar c) {
    return c.isLowSurrogate();
}

// Where a slice that starts at `from` may end: after a line end when there is
// one near, else never inside a CR LF or a multi-byte character.
template <class Text> qsizetype sliceEnd(const Text& body, qsizetype from) {
    using Char = typename Text::value_type;
    const qsizetype limit = from + BodyLoader::SliceBytes;
    if (limit >= body.size())
        return body.size();
    const qsizetype lf = body.lastIndexOf(Char('\n'), limit - 1);
    if (lf >= from + BodyLoader::SliceBytes / 2)
        return lf + 1;
    qsizetype end = limit;
    while (end > from + 1 && (continuesCharacter(body[end]) || body[end - 1] == Char('\r')))
        --end;
    return end;
}

// The pane shows CR LF and a lone CR as line breaks, as setPlainText does.
QString paneText(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
QString paneText(const QByteArray& bytes) {
    return paneText(QString::fromLocal8Bit(bytes));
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
    start(body, m_body);
}

void BodyLoader::show(const QString& text) {
    start(text, m_text);
}

template <class Text> void BodyLoader::start(const Text& text, Text& held) {
    m_timer->stop();
    m_body = QByteArray();
    m_text = QString();
    // A read-only pane needs no undo history, which would double what a large body costs.
    m_pane->setUndoRedoEnabled(false);
    held = text;
    const qsizetype first = sliceEnd(held, 0);
    m_pane->setPlainText(paneText(held.first(first)));
    m_done = first;
    if (m_done < held.size())
        m_timer->start();
    else
        held = Text();
}

bool BodyLoader::isLoading() const {
    return m_timer->isActive();
}

void BodyLoader::appendSlice() {
    if (!m_text.isEmpty())
        appendSliceOf(m_text);
    else
        appendSliceOf(m_body);
}

template <class Text> void BodyLoader::appendSliceOf(Text& held) {
    const qsizetype end = sliceEnd(held, m_done);
    QTextCursor cursor(m_pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(paneText(held.sliced(m_done, end - m_done)));
    m_done = end;
    if (m_done >= held.size()) {
        m_timer->stop();
        held = Text();
    }
}
