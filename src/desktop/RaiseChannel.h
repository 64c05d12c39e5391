#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// How a second start brings the running copy forward: the running copy
// listens on a local socket beside its lock (a folder of the user's alone),
// and a second copy says "raise" there before it shows its refusal.
class RaiseChannel : public QObject {
    Q_OBJECT
public:
    explicit RaiseChannel(QObject* parent = nullptr);

    // The socket's path for a lock file.
    static QString socketPath(const QString& lockPath);

    // Listens there (a socket left by a copy that died is replaced).
    // Empty on success, else why not.
    QString listen(const QString& lockPath);

    // Asks the copy listening there to raise its window, without waiting:
    // done (once, with whether it was asked) follows from the event loop.
    static void askToRaise(const QString& lockPath, QObject* context, std::function<void(bool)> done);

signals:
    void raiseRequested();

private:
    QLocalServer* m_server = nullptr;
};
