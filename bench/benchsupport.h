/*
 * Gives a benchmark its surroundings: a temporary data folder with a day store in it, prompts that
 * answer at once, and encoded records to feed in. A Fixture has to outlive whatever uses its store
 * or folder, since the folder is deleted with it.
 */
#pragma once

#include "base/appenvironment.h"
#include "base/ttimer.h"
#include "base/userprompts.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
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

// A fresh data folder with an empty day store, timers under the
// benchmark's control.
struct Fixture
{
    QTemporaryDir dir;
    // The order of these members matters: env takes its path from dir, and store takes its folder
    // from env.
    AppEnvironment env = environment(dir);
    DayStore store{env.dataFolder + QStringLiteral("AudioSamplerData")};
    Fixture()
    {
        TTimer::setManualMode(true);
        QDir().mkpath(store.folder());
    }
    static AppEnvironment environment(const QTemporaryDir &dir)
    {
        AppEnvironment e;
        e.programName = QStringLiteral("Bench");
        e.dataFolder = dir.path() + QStringLiteral("/");
        return e;
    }
};

inline QByteArray record(uint32_t t, double laeq)
{
    // The last value follows the level: 55 gives 75.
    return encodeDspRecord(t, laeq, 0.0, laeq + 20.0);
}

} // namespace kelvora::bench
