/*
 * Turns the probe's finished signal into a return value by collecting outcomes while the event
 * loop runs.
 */
#pragma once

#include "assistant/ConnectionProbe.h"

#include <QTest>
#include <optional>

// Runs one test of a ConnectionProbe and waits for its outcome.
struct ProbeRun {
    // The lambda keeps this object's address until the probe is destroyed, so no signal may come
    // after this object is gone.
    explicit ProbeRun(ConnectionProbe& probe) : m_probe(probe) {
        QObject::connect(&probe, &ConnectionProbe::finished, &probe,
                         [this](const ConnectionProbe::Outcome& o) { outcomes.append(o); });
    }
    std::optional<ConnectionProbe::Outcome> test(const QString& line, const QByteArray& login,
                                                 const QByteArray& password, bool commonPorts = false) {
        // An outcome left from an earlier run would end the wait at once.
        outcomes.clear();
        if (commonPorts)
            m_probe.tryCommonPorts(line, login, password);
        else
            m_probe.test(line, login, password);
        // Gives up after 60 seconds with nullopt.
        if (!QTest::qWaitFor([this] { return !outcomes.isEmpty(); }, 60000))
            return std::nullopt;
        return outcomes.first();
    }
    QList<ConnectionProbe::Outcome> outcomes;

private:
    ConnectionProbe& m_probe;
};
