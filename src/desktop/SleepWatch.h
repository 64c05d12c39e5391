#pragma once

#include <QObject>

// logind's word that the machine is about to sleep and has woken
// (PrepareForSleep on the system bus). Without a system bus or logind
// nothing is ever said.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    explicit SleepWatch(QObject* parent = nullptr);

    bool isSleeping() const { return m_sleeping; }

signals:
    void sleeping();
    void woke();

private slots:
    void onPrepareForSleep(bool start);

private:
    bool m_sleeping = false;
};
