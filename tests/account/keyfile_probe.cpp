// Reads a key file as the program does and prints the outcome, the
// milliseconds the read took and the reason, one to a line. tst_keystore runs
// it, also as another user.
#include "account/KeyFileBackend.h"

#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    KeyFileBackend file(QString::fromLocal8Bit(argv[1]));
    static const char* const names[] = {"Ok",      "NotFound",  "Unavailable",
                                        "Damaged", "Untrusted", "WriteFailed"};
    const char* outcome = "no answer";
    QByteArray reason;
    QElapsedTimer timer;
    timer.start();
    file.read([&](const KeyBackend::Answer& answer) {
        outcome = names[int(answer.outcome)];
        reason = answer.reason.toLocal8Bit();
    });
    std::printf("%s\n%lld\n%s\n", outcome, static_cast<long long>(timer.elapsed()), reason.constData());
    return 0;
}
