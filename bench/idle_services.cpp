// The desktop services the idle benchmark runs the program against: a tray
// (StatusNotifierWatcher) on the session bus, logind and NetworkManager on the
// system bus, all the tests' own stand-ins, and a POP3 server on loopback with
// one message. Prints "ready PORT" once they are up, then runs until killed.
#include "../tests/mail/ScriptedPop3Server.h"
#include "StatusNotifierWatcher.h"
#include "SystemServices.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    StatusNotifierWatcher tray;
    SystemServices system;
    if (!tray.start() || !system.startLogin1() || !system.startNetworkManager(true)) {
        std::fprintf(stderr, "idle_services: %s%s\n", qPrintable(tray.errorString()),
                     qPrintable(system.errorString()));
        return 1;
    }
    ScriptedPop3Server pop;
    pop.mailbox << "From: a@example.org\r\nSubject: Idle\r\nMessage-ID: <1@idle.test>\r\n\r\nBody\r\n";
    std::printf("ready %d\n", int(pop.port()));
    std::fflush(stdout);
    return app.exec();
}
