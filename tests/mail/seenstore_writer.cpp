// Writes the state file over and over, each time with a new generation of
// ids, and prints each generation once it is written; a test kills it with
// SIGKILL part-way through a write. Usage: seenstore_writer PATH
#include "mail/SeenStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QByteArray account = SeenStore::accountKey(QStringLiteral("pop.example.org:110"), "reader");
    for (int generation = 1;; ++generation) {
        SeenStore store(QString::fromLocal8Bit(argv[1]));
        // Large enough that a write takes a while.
        for (int i = 0; i < 50000; ++i)
            store.add(account, "u:g" + QByteArray::number(generation) + "-" + QByteArray::number(i));
        if (!store.save().isEmpty())
            return 1;
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}
