// Opens the main window against a small in-process POP3 server that serves the
// demo messages, checks once, picks the first row, and saves pictures of the
// main window, the account editor, the About box, the decoded view of the
// first MIME message and the set-up assistant's second page.
#include "account/frmAccount.h"
#include "app/frmMain.h"
#include "assistant/SetupAssistant.h"
#include "desktop/AppIcon.h"
#include "ui/frmAbout.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Makes the body of a POP3 reply: CR LF line ends, a second dot before each line that starts with
// one, and a final line with a single dot. ".a\nb" becomes "..a\r\nb\r\n.\r\n". Without the
// doubling, a line holding only a dot would end the message early.
QByteArray stuffed(QByteArray text) {
    // All line ends become LF first; adding the CR directly would turn an existing CR LF into CR
    // CR LF.
    text.replace("\r\n", "\n").replace("\n", "\r\n");
    if (!text.endsWith("\r\n"))
        text += "\r\n";
    QByteArray out;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith('.'))
            out += '.';
        out += line + '\n';
    }
    // The text ends in a line feed, so split gives an empty last piece, for which the loop added
    // one LF too many.
    out.chop(1);
    return out + ".\r\n";
}

// The message list is copied into the handlers, while the server is held by reference and has to
// outlive its connections.
void serve(QTcpServer& server, const QList<QByteArray>& messages) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, messages] {
        QTcpSocket* s = server.nextPendingConnection();
        s->write("+OK demo\r\n");
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, messages] {
            // One readyRead may bring several commands or part of one; only whole lines are taken,
            // and the rest waits for the next signal.
            while (s->canReadLine()) {
                // RETR counts from 1: "RETR 3" leaves "3" after mid(5), which is index 2. For a
                // number outside the list, value gives an empty message.
                const QByteArray line = s->readLine().trimmed();
                if (line.startsWith("STAT"))
                    s->write("+OK " + QByteArray::number(messages.size()) + " 0\r\n");
                else if (line.startsWith("RETR"))
                    s->write("+OK\r\n" + stuffed(messages.value(line.mid(5).toInt() - 1)));
                else if (line.startsWith("CAPA") || line.startsWith("UIDL"))
                    s->write("-ERR\r\n"); // a server of the plainest kind: no list to answer with
                else if (line.startsWith("QUIT")) {
                    s->write("+OK\r\n");
                    s->disconnectFromHost();
                } else
                    s->write("+OK\r\n");
            }
        });
    });
}

bool save(QWidget* w, const QString& path) {
    // Draws the widget into a picture by itself, so windows lying over it do not appear.
    const bool ok = w->grab().save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), w->width(), w->height());
    return ok;
}

// Opens the first message with an encoded subject and switches the pane to
// its decoded text; done(false) when there is none or it does not show.
void showDecoded(frmMain& w, std::function<void(bool)> done) {
    auto* list = w.findChild<QTableView*>("ListView1");
    auto* pane = w.findChild<QPlainTextEdit*>("txtMsg");
    auto* decoded = w.findChild<QAction*>("mnuShowDecodedText");
    const QAbstractItemModel* rows = list->model();
    QModelIndex row;
    // Searches the subject column and stops at the first hit, but keeps the index of column 0 in
    // that row.
    for (int i = 0; i < rows->rowCount() && !row.isValid(); ++i)
        if (rows->index(i, 1).data().toString().contains(QStringLiteral("=?UTF-8?")))
            row = rows->index(i, 0);
    if (!row.isValid() || !decoded) {
        done(false);
        return;
    }
    list->setCurrentIndex(row);
    decoded->setChecked(true);
    auto* poll = new QTimer(&w);
    // The function returns before the timer first fires, so the counter is shared with the handler
    // and not a local variable.
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &w, [poll, pane, waited, done] {
        // The decoding runs in the background; its text has no encoded word left.
        const bool shown =
            !pane->toPlainText().contains(QStringLiteral("=C3=")) && !pane->toPlainText().isEmpty();
        // Gives up on tick 101, about five seconds at 50 ms each, and then reports false. The
        // short delay after it lets the window settle before a picture is taken.
        if (shown || ++*waited > 100) {
            poll->stop();
            QTimer::singleShot(300, poll, [done, shown] { done(shown); });
        }
    });
    poll->start(50);
}

// A first run for an Outlook.com address, on the page of the server and the
// way in (this build has no client id built in, so it asks for one).
void showAssistant(const QString& folder, std::function<void(SetupAssistant*)> done) {
    QDir().mkpath(folder);
    auto* assistant = new SetupAssistant(folder);
    assistant->setAttribute(Qt::WA_DeleteOnClose);
    assistant->showModal();
    QTimer::singleShot(300, assistant, [assistant, done] {
        assistant->findChild<QLineEdit*>(QStringLiteral("txtAddress"))
            ->setText(QStringLiteral("someone@outlook.com"));
        auto* provider = assistant->findChild<QComboBox*>(QStringLiteral("cboProvider"));
        // The provider is chosen outright rather than left to follow from the address, and it must
        // be set before next() leaves the page.
        provider->setCurrentIndex(provider->findData(int(ProviderGuess::Provider::OutlookCom)));
        assistant->next();
        // Leaves the second page time to appear before the caller takes its picture.
        QTimer::singleShot(300, assistant, [assistant, done] { done(assistant); });
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // The program name and three folders. Wrong usage ends with 2, a failed run with 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DEMO_MAIL_DIR WORK_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString mailDir = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);

    QList<QByteArray> messages;
    // Sorted by name, so the messages are numbered in the same order on every run. A file that
    // cannot be opened is left out and not counted.
    for (const QString& name : QDir(mailDir).entryList({"*.eml"}, QDir::Files, QDir::Name)) {
        QFile f(mailDir + '/' + name);
        if (f.open(QIODevice::ReadOnly))
            messages << f.readAll();
    }
    QTcpServer server;
    // No port is given, so the system picks a free one; the main window is told of it through
    // serverPort below.
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    serve(server, messages);

    QFile account(work + "/account.dat");
    // Truncated, so nothing remains of a longer file from an earlier run.
    if (!account.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    account.write("127.0.0.1\r\ndemo\r\ndemo-password\r\n");
    // Closing writes out what is still buffered before the main window is made over the same
    // folder.
    account.close();

    frmMain w(work, server.serverPort());
    if (w.Load() != frmMain::LoadResult::Loading)
        return 1;
    w.show();
    // Failure until proven otherwise: only the last step of the chain below sets it to 0.
    int rc = 1;
    // Connected after Load has returned, so this relies on the signal coming later, from the event
    // loop.
    QObject::connect(&w, &frmMain::accountLoaded, &w, [&] { w.selectCheckMode(0); });
    auto* list = w.findChild<QTableView*>("ListView1");
    auto* poll = new QTimer(&app);
    // The handlers refer to locals of main, which stay alive because app.exec() runs inside it.
    QObject::connect(poll, &QTimer::timeout, &app, [&] {
        // Goes on only once each message read from the folder has its row.
        if (list->model()->rowCount() < messages.size())
            return;
        poll->stop();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTimer::singleShot(300, &app, [&] {
            bool ok = save(&w, out + "/main-window.png");
            auto* editor = new frmAccount(work, &w);
            editor->showModal();
            // editor and ok are copied: they belong to the enclosing handler, which has returned
            // by the time this one runs.
            QTimer::singleShot(300, &app, [&, editor, ok]() mutable {
                // save comes first in the condition, so this picture is written even when an
                // earlier one failed.
                ok = save(editor, out + "/account-editor.png") && ok;
                editor->close();
                auto* about = new frmAbout(&w);
                about->open();
                QTimer::singleShot(300, &app, [&, about, ok] {
                    const bool all = save(about, out + "/about-box.png") && ok;
                    about->close();
                    showDecoded(w, [&, all](bool shown) {
                        // Here shown comes first: without the decoded text there is no picture,
                        // and the run counts as failed.
                        const bool four = shown && save(&w, out + "/decoded-view.png") && all;
                        showAssistant(work + "/first-run", [&, four](SetupAssistant* assistant) {
                            // 0 only when all five pictures were written; after a failure the last
                            // one is not attempted.
                            rc = four && save(assistant, out + "/setup-assistant.png") ? 0 : 1;
                            app.quit();
                        });
                    });
                });
            });
        });
    });
    poll->start(50);
    // The 20 seconds count for the whole run, as nothing stops this timer once the messages are
    // in.
    QTimer::singleShot(20000, &app, [&] {
        std::fprintf(stderr, "timed out waiting for the demo messages\n");
        app.exit(1);
    });
    // The result of exec is not used: after a timeout rc still holds its initial 1.
    app.exec();
    return rc;
}
