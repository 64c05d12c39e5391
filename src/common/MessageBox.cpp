#include "MessageBox.h"

#include "text/SafeText.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace MessageBox {
namespace {

Recorder& recorder() {
    static Recorder r;
    return r;
}

// Text of each open box -> the box, so a repeated warning stacks no second box.
QHash<QString, QPointer<QMessageBox>>& openBoxes() {
    static QHash<QString, QPointer<QMessageBox>> boxes;
    return boxes;
}

// Ctrl+C copies the text, to paste into a mail or a bug report; a key the
// focused button does not take comes here.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(text());
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

QMessageBox::Icon toQt(Icon icon) {
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Exclamation:
        return QMessageBox::Warning;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

namespace {

// A box asked for while another is open waits for it: no box is stacked on
// another, and each is read in the order it came.
struct Waiting {
    QPointer<QWidget> parent;
    QString text;
    Icon icon;
    QString title;
    std::function<void()> onClosed;
};

QList<Waiting>& waiting() {
    static QList<Waiting> list;
    return list;
}

int openNow() {
    int n = 0;
    for (const auto& b : openBoxes())
        if (b)
            ++n;
    return n;
}

// Echoed for a start from a terminal or a desktop log, where a box that ends
// the program would otherwise leave no trace. Escaped, so that server text in
// a box cannot drive the terminal. A text that already begins with its
// caption ("POP3 Error: ...") is not prefixed twice.
void echo(const QString& title, const QString& text) {
    const QString prefix = title + QStringLiteral(": ");
    const QString echoed = text.startsWith(prefix) ? text : prefix + text;
    const QByteArray line = SafeText::escapeControls(echoed.toUtf8()) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void openNext();

void open(QWidget* parent, const QString& text, Icon icon, const QString& title,
          std::function<void()> onClosed) {
    echo(title, text);
    auto* box = new Box(toQt(icon), title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    openBoxes().insert(text, box);
    QObject::connect(box, &QMessageBox::finished, qApp, [text, cb = std::move(onClosed)](int) {
        openBoxes().remove(text);
        if (cb)
            cb();
        // After the handler: what it opens itself comes first.
        QTimer::singleShot(0, qApp, openNext);
    });
    box->open();
}

void openNext() {
    if (openNow() > 0 || waiting().isEmpty())
        return;
    Waiting next = waiting().takeFirst();
    open(next.parent, next.text, next.icon, next.title, std::move(next.onClosed));
}

} // namespace

void show(QWidget* parent, const QString& text, Icon icon, const QString& caption,
          std::function<void()> onClosed) {
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    if (recorder()) {
        echo(title, text);
        recorder()(Shown{title, icon, text});
        if (onClosed)
            QTimer::singleShot(0, qApp, std::move(onClosed));
        return;
    }

    // The same text open, or waiting, is not shown a second time.
    if (QPointer<QMessageBox> shown = openBoxes().value(text); shown) {
        if (onClosed)
            QObject::connect(shown, &QMessageBox::finished, qApp, [cb = std::move(onClosed)](int) { cb(); });
        return;
    }
    for (Waiting& w : waiting()) {
        if (w.text != text)
            continue;
        if (onClosed)
            w.onClosed = [first = std::move(w.onClosed), then = std::move(onClosed)] {
                if (first)
                    first();
                then();
            };
        return;
    }
    if (openNow() > 0) {
        waiting().append(Waiting{parent, text, icon, title, std::move(onClosed)});
        return;
    }
    open(parent, text, icon, title, std::move(onClosed));
}

void setRecorder(Recorder r) {
    recorder() = std::move(r);
}

int openCount() {
    return openNow();
}

int waitingCount() {
    return int(waiting().size());
}

} // namespace MessageBox
