#pragma once

// The main window as a user starts it: account.dat of the given bytes in
// folder, loaded and shown. The test links quillmere_app.
#include "TestFiles.h"
#include "app/frmMain.h"

#include <QTest>

#include <memory>
#include <utility>

// Null when the file cannot be written or the account does not load within
// timeoutMs; rest goes to frmMain after the folder (port, clock, anchors).
template <typename... Rest>
std::unique_ptr<frmMain> openAccountWindow(const QString& folder, const QByteArray& account, int timeoutMs,
                                           Rest&&... rest) {
    if (!writeAccountBytes(folder, account))
        return nullptr;
    auto w = std::make_unique<frmMain>(folder, std::forward<Rest>(rest)...);
    if (w->Load() != frmMain::LoadResult::Loading)
        return nullptr;
    w->show();
    if (!QTest::qWaitFor([&] { return w->isAccountLoaded(); }, timeoutMs))
        return nullptr;
    return w;
}
