#include "Main.h"

#include "AppIcon.h"
#include "BuildInfo.h"
#include "SingleInstance.h"
#include "common/MessageBox.h"
#include "frmMain.h"

#include <QApplication>
#include <QIcon>
#include <memory>

namespace mdlGeneral {

int Main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(BuildInfo::VersionMajor).arg(BuildInfo::VersionMinor));
    QApplication::setOrganizationName(QString::fromUtf8(BuildInfo::Company));
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    QApplication::setWindowIcon(appIcon());

    SingleInstance instance;
    if (!instance.tryAcquire()) {
        MessageBox::show(nullptr, QStringLiteral("Cannot load twice!\nYou've loaded one copy already!"),
                         MessageBox::Icon::Information, QStringLiteral("Quillmere"),
                         [] { QApplication::exit(0); });
        return app.exec();
    }

    auto window = std::make_unique<frmMain>(QApplication::applicationDirPath());
    QObject::connect(window.get(), &frmMain::programEnd, &app, [](int code) {
        QApplication::closeAllWindows();
        QApplication::exit(code);
    });
    if (window->Load() == frmMain::LoadResult::Loading)
        window->show();
    return app.exec();
}

} // namespace mdlGeneral
