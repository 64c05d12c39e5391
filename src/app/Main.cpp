/*
 * Runs the program from process start to event loop. The steps lean on each other: the process is
 * protected first, the single-instance lock is tried before a window exists, and the lock's path
 * then serves as the meeting point for raise requests from later copies. The main window is made
 * by a closure, run at once or after the set-up assistant has closed. The event loop's exit code
 * becomes the program's, and the window passes its own code through programEnd.
 */
#include "Main.h"

#include "Background.h"
#include "BuildInfo.h"
#include "SetupRun.h"
#include "SingleInstance.h"
#include "StartOptions.h"
#include "account/AccountFile.h"
#include "common/MessageBox.h"
#include "desktop/AppIcon.h"
#include "desktop/RaiseChannel.h"
#include "desktop/TrayIcon.h"
#include "frmMain.h"
#include "platform/Hardening.h"
#include "platform/UserFolders.h"

#include <QApplication>
#include <QIcon>
#include <memory>

int Main(int argc, char** argv) {
    // Before anything holds a secret.
    const QString unprotected = Hardening::protectProcess();
    // A failed protection does not stop the start. Its text is kept until the application object
    // exists and is then logged.
    QApplication app(argc, argv);
    if (!unprotected.isEmpty())
        qWarning("Quillmere: %s", qPrintable(unprotected));
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(BuildInfo::VersionMajor).arg(BuildInfo::VersionMinor));
    QApplication::setOrganizationName(QString::fromUtf8(BuildInfo::Company));
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    QApplication::setWindowIcon(appIcon());

    // Lives until Main returns, because the lock is held by a member of this object and goes with
    // it.
    SingleInstance instance;
    switch (instance.tryAcquire()) {
    case SingleInstance::Result::Busy:
        // The running copy comes forward first (it may sit hidden in the tray).
        RaiseChannel::askToRaise(instance.lockPath(), &app, [](bool) {
            MessageBox::show(nullptr, QStringLiteral("Cannot load twice!\nYou've loaded one copy already!"),
                             MessageBox::Icon::Information, QStringLiteral("Quillmere"),
                             [] { QApplication::exit(0); });
        });
        // This copy runs its event loop only for the box, whose closing ends it with code 0. The
        // box comes whether or not the running copy could be raised.
        return app.exec();
    case SingleInstance::Result::NoPlace:
        // Not worth refusing the start over: only a second copy goes unnoticed.
        qWarning("Quillmere: %s Starting without it.", qPrintable(instance.problem()));
        break;
    case SingleInstance::Result::Acquired:
        break;
    }

    const StartOptions options = StartOptions::parse(QApplication::arguments());
    RaiseChannel raise;
    // The path is empty only when no folder would do. A lock that could not be made in a usable
    // folder leaves the path set, so listening is still tried.
    if (!instance.lockPath().isEmpty())
        if (const QString problem = raise.listen(instance.lockPath()); !problem.isEmpty())
            qWarning("Quillmere: %s", qPrintable(problem));
    const QString accountFolder = UserFolders::accountFolder(QApplication::applicationDirPath());
    // Declared out here because start may run later, from inside the event loop. Being declared
    // after app and raise, the window is destroyed before both.
    std::unique_ptr<frmMain> window;
    const auto start = [&window, &raise, options, accountFolder] {
        window = std::make_unique<frmMain>(accountFolder);
        QObject::connect(&raise, &RaiseChannel::raiseRequested, window.get(),
                         [w = window.get()] { TrayIcon::bringForward(w); });
        QObject::connect(window.get(), &frmMain::programEnd, qApp, [](int code) {
            QApplication::closeAllWindows();
            QApplication::exit(code);
        });
        // Any other result means Load has put up its own box, which ends the program with code 1,
        // so no background work is set up.
        if (window->Load() == frmMain::LoadResult::Loading)
            new Background(window.get(), options);
    };
    // The assistant's Cancel leads to start as well. With --setup-if-missing, no file and Cancel,
    // the window is made, Load finds the file still missing and the program ends with code 1.
    if (options.setup || (options.setupIfMissing && !AccountFile::exists(accountFolder)))
        SetupRun::open(accountFolder, start);
    else
        start();
    return app.exec();
}
