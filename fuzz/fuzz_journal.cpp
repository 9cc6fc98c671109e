// The replay of the sample journal at start: the input is the journal file.
// Checked: every valid entry (the last one of each second wins) lies in its
// day set afterwards, byte for byte; when every day file was written the
// journal has been cut to its header.

#include "fuzzcommon.h"

#include "base/appshell.h"
#include "data/daystore.h"
#include "data/samplejournal.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <cstring>

using namespace kelvora;

namespace {

struct Rig
{
    AppShell shell{fuzz::environment()};
    DayStore store{fuzz::environment().dataFolder + QStringLiteral("AudioSamplerData")};
    Rig() { QDir().mkpath(store.folder()); }
};

void removeFilesIn(const QString &folder, const QStringList &patterns)
{
    QDirIterator it(folder, patterns, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext())
        QFile::remove(it.next());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig rig;
    Clock::setNow(fuzz::fixedNow());
    const QByteArray bytes = fuzz::bytesOf(data, size);

    // What a replay must apply: the valid entries after a good header.
    QHash<QString, SampleJournal::Entry> expected;
    int valid = 0;
    if (bytes.startsWith(SampleJournal::header())) {
        for (qsizetype off = SampleJournal::kHeaderSize; off + SampleJournal::kEntrySize <= bytes.size();
             off += SampleJournal::kEntrySize) {
            SampleJournal::Entry e;
            if (!SampleJournal::decodeEntry(bytes.constData() + off, &e))
                continue;
            ++valid;
            expected.insert(dayKey(e.longAddress, e.day) + QLatin1Char('/') + QString::number(e.second), e);
        }
    }

    QString keptAs;
    {
        SampleJournal journal(rig.shell, rig.store);
        fuzz::writeFile(journal.path(), bytes);
        const bool open = journal.start();
        FUZZ_CHECK(open);
        const SampleJournal::ReplayReport &r = journal.lastReplay();
        FUZZ_CHECK(r.entries == valid);
        FUZZ_CHECK(r.tornBytes >= 0 && r.tornBytes <= qMax<qint64>(0, bytes.size() - SampleJournal::kHeaderSize));
        if (r.saved)
            FUZZ_CHECK(journal.fileSize() == SampleJournal::kHeaderSize);
        for (const SampleJournal::Entry &e : std::as_const(expected)) {
            TASDataSet *set = rig.store.cache().find(dayKey(e.longAddress, e.day));
            FUZZ_CHECK(set);
            const TASSample *stored = set->slot(e.second);
            FUZZ_CHECK(stored && std::memcmp(stored, &e.record, sizeof e.record) == 0);
        }
        keptAs = r.keptAs;
        journal.close();
    }

    // The day sets stay for the next inputs (the cache holds a bounded
    // number): loading a day for every input would cost more than
    // everything else. The checks above hold whatever they held before.
    // The writes of this input are delivered first, so that an input ends
    // with what it allocated freed: libFuzzer checks the whole heap for
    // leaks after any input that does not.
    rig.store.waitForWrites();
    fuzz::deliverPostedCalls();
    if (!keptAs.isEmpty())
        QFile::remove(keptAs);
    fuzz::trimLog();
    static int inputs = 0;
    if (++inputs % 4096 == 0) {
        rig.store.clear();
        removeFilesIn(rig.store.folder(), {QStringLiteral("*")});
        removeFilesIn(fuzz::environment().dataFolder, {QStringLiteral("KVRJournal*")});
    }
    return 0;
}
