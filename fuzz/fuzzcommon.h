#pragma once

// Shared set-up of the fuzz targets: one private data folder per fuzzer
// process (not per input), manual timers, a fixed clock in UTC, and a check
// that aborts with a message, which libFuzzer reports as a crash together
// with the input that caused it.

#include "base/appenvironment.h"
#include "base/clock.h"
#include "base/ttimer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#define FUZZ_CHECK(cond)                                                                                    \
    do {                                                                                                    \
        if (!(cond)) {                                                                                      \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);             \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (false)

namespace kelvora::fuzz {

// The moment every input is processed at.
inline QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 6, 10), QTime(10, 0, 0));
}

// The process's data folder, made on first use and removed at exit.
inline const AppEnvironment &environment()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kelvora-fuzz-XXXXXX"));
    static const AppEnvironment env = [] {
        if (!dir.isValid()) {
            std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(dir.errorString()));
            std::abort();
        }
        qputenv("TZ", "UTC");
        tzset();
        qputenv("APPDATA", dir.path().toUtf8());
        TTimer::setManualMode(true);
        Clock::setNow(fixedNow());
        AppEnvironment e = AppEnvironment::forProgram(QStringLiteral("Kelvora"));
        QDir().mkpath(e.dataFolder);
        return e;
    }();
    return env;
}

// Millions of inputs would fill the disk with event-log lines: the targets
// that log call this after each input, and the log starts afresh now and then.
inline void trimLog()
{
    static int inputs = 0;
    if (++inputs % 1024 == 0)
        QFile::remove(environment().path(QStringLiteral("KVRLog.txt")));
}

// Writes a whole file; aborts when it cannot (the harness is broken then).
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

// The program's threads report back through queued calls, which the
// window's event loop delivers. A target has no event loop: it delivers
// them after each input, or they pile up for the whole run (and every input
// would look like a leak to libFuzzer, which then checks the whole heap).
inline void deliverPostedCalls()
{
    QCoreApplication::sendPostedEvents();
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace kelvora::fuzz
