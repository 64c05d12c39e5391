#pragma once

// What a test of the main window with its background pieces (tray, schedule
// across sleep, announced mail) keeps from a case's init to its cleanup: a
// fresh folder that also holds the program's state, the box recorder, the
// window and the clock it reads. A second base of the test class; the test
// links quillmere_app and quillmere_testsupport_widgets.
#include "BoxRecorder.h"
#include "app/Background.h"
#include "app/frmMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <memory>

class BackgroundWindowFixture {
protected:
    // A case's start: a new folder (XDG_STATE_HOME below it), no boxes, 10:07.
    void freshWindowState() {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path() + "/state"));
        m_boxes = std::make_unique<BoxRecorder>();
        m_now = QTime(10, 7);
    }
    // The window first: the recorder and the folder serve it to its end.
    void closeWindow() {
        m_window.reset();
        m_boxes.reset();
        m_dir.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
    Background* m_background = nullptr; // a child of m_window
    QTime m_now{10, 7};
};
