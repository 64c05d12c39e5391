#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>

// The result of running a program to its end.
struct ProcessRun {
    int exitCode = -1; // -2 when it crashed, -1 when it did not end in time
    QByteArray out;
    QByteArray err;
};

// Runs a program while this process's event loop keeps turning, so that a
// server living in the test can answer it.
inline ProcessRun runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    QSignalSpy done(&process, &QProcess::finished);
    process.start(program, arguments);
    ProcessRun run;
    if (!done.wait(timeoutMs)) {
        process.kill();
        done.wait(5000);
        run.err = "timed out";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
