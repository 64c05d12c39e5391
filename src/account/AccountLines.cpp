#include "AccountLines.h"

#include "AccountSettings.h"

namespace AccountLines {

QList<Line> split(const QByteArray& bytes) {
    QList<Line> lines;
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes.at(end) != '\r' && bytes.at(end) != '\n')
            ++end;
        qsizetype next = end;
        if (next < size && bytes.at(next) == '\r')
            ++next;
        if (next < size && bytes.at(next) == '\n')
            ++next;
        lines.append({start, end, next});
        start = next;
    }
    return lines;
}

namespace {

// The new file, one piece at a time.
class Writer {
public:
    // A line as the file held it, line end and all.
    void keep(const QByteArray& bytes, const Line& line) {
        close();
        // An empty line ended by LF after a line ended by a lone CR would be
        // read as the end of that line: it gets a CR of its own.
        if (line.start == line.end && m_out.endsWith('\r') && bytes.at(line.end) == '\n')
            m_out += '\r';
        m_out += QByteArrayView(bytes).sliced(line.start, line.next - line.start);
        m_open = line.next == line.end;
    }
    void write(const QByteArray& text) {
        close();
        m_out += text;
        m_out += "\r\n";
    }
    QByteArray take() { return std::move(m_out); }

private:
    // The file's last line had no line end; something now follows it.
    void close() {
        if (m_open)
            m_out += "\r\n";
        m_open = false;
    }
    QByteArray m_out;
    bool m_open = false;
};

} // namespace

QByteArray apply(const QByteArray& bytes, const Change& change) {
    const QList<Line> lines = split(bytes);
    const std::optional<QByteArray>* const first[] = {&change.server, &change.login, &change.password};
    qsizetype wanted = 0; // lines 1 to 3 that must be there afterwards
    for (qsizetype i = 0; i < 3; ++i)
        if (first[i]->has_value())
            wanted = i + 1;

    QList<qsizetype> added; // settings still to write, by index in change.settings
    for (qsizetype i = 0; i < change.settings.size(); ++i)
        if (change.settings[i].second)
            added.append(i);
    if (!added.isEmpty())
        wanted = 3;

    Writer out;
    for (qsizetype i = 0; i < qMax(wanted, qMin<qsizetype>(lines.size(), 3)); ++i) {
        if (first[i]->has_value())
            out.write(**first[i]);
        else if (i < lines.size())
            out.keep(bytes, lines[i]);
        else
            out.write(QByteArray());
    }
    for (qsizetype n = 3; n < lines.size(); ++n) {
        const Line& line = lines[n];
        const std::optional<QByteArray> name = AccountSettings::nameOf(line.text(bytes));
        qsizetype which = -1;
        for (qsizetype i = 0; name && i < change.settings.size(); ++i)
            if (change.settings[i].first == *name)
                which = i;
        if (which < 0) {
            out.keep(bytes, line);
            continue;
        }
        const std::optional<QByteArray>& value = change.settings[which].second;
        if (!value)
            continue; // removed
        if (added.removeOne(which))
            out.write(*name + '=' + *value);
        else
            out.keep(bytes, line); // a later line of the same name: the reader names it
    }
    for (const qsizetype i : added)
        out.write(change.settings[i].first + '=' + *change.settings[i].second);
    return out.take();
}

} // namespace AccountLines
