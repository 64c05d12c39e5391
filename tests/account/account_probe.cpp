// Runs one piece of the account code and prints what came of it, one value to
// a line, so that tests can run it as another user (or where it might block):
//   account_probe key PATH                 outcome, milliseconds taken, reason
//   account_probe read FOLDER              status, reason
//   account_probe write FOLDER S L P       reason (empty: written)
#include "account/AccountFile.h"
#include "account/KeyFileBackend.h"

#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

namespace {

void print(const QStringList& lines) {
    std::printf("%s\n", lines.join(QLatin1Char('\n')).toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray what = argc > 1 ? argv[1] : "";
    const QString where = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (what == "key" && argc == 3) {
        static const char* const names[] = {"Ok",      "NotFound",  "Unavailable",
                                            "Damaged", "Untrusted", "WriteFailed"};
        KeyFileBackend file(where);
        QString outcome = QStringLiteral("no answer");
        QString reason;
        QElapsedTimer timer;
        timer.start();
        file.read([&](const KeyBackend::Answer& answer) {
            outcome = QString::fromLatin1(names[int(answer.outcome)]);
            reason = answer.reason;
        });
        print({outcome, QString::number(timer.elapsed()), reason});
    } else if (what == "read" && argc == 3) {
        const AccountFile::ReadResult result = AccountFile::read(where);
        print({QString::number(int(result.status)), result.reason});
    } else if (what == "write" && argc == 6) {
        print({AccountFile::write(where, {argv[3], argv[4], argv[5]})});
    } else {
        return 2;
    }
    return 0;
}
