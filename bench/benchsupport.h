#pragma once

#include "base/appenvironment.h"
#include "base/ttimer.h"
#include "base/userprompts.h"
#include "data/asdatamanager.h"
#include "data/daysetcache.h"
#include "link/dsprecord.h"

#include <QDir>
#include <QTemporaryDir>

namespace kelvora::bench {

// Benchmarks ask nobody anything.
struct NoPrompts : UserPrompts
{
    void information(const QString &) override {}
    bool question(const QString &, const QString &) override { return true; }
    bool deviceDialogVisible() const override { return false; }
    void showConfigDialog(qint64) override {}
};

// A fresh data folder with an empty day-set cache, timers under the
// benchmark's control.
struct Fixture
{
    QTemporaryDir dir;
    AppEnvironment env;
    Fixture()
    {
        TTimer::setManualMode(true);
        env.programName = QStringLiteral("Bench");
        env.dataFolder = dir.path() + QStringLiteral("/");
        QDir().mkpath(env.dataFolder + QStringLiteral("AudioSamplerData"));
        DaySetCache::clear();
        DaySetCache::setFolder(env.dataFolder + QStringLiteral("AudioSamplerData"));
        TASDataManager::clearSamplerTable();
    }
};

inline QByteArray record(uint32_t t, double laeq)
{
    return encodeDspRecord(t, laeq, 0.0, laeq + 20.0);
}

} // namespace kelvora::bench
