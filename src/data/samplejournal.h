#pragma once

#include "base/ttimer.h"
#include "data/assample.h"
#include "data/daysetcache.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLockFile;

namespace kelvora {

class AppShell;
class DayStore;

// The journal of accepted samples, "KVRJournal.dat" in the data folder.
//
// Day files are written back only now and then, so everything stored since a
// sampler's last write would die with the process. Every sample stored is
// therefore also appended here; the entries of one second go to disk in one
// batch (flush(), driven by a one-second timer), so a crash or a power cut
// loses at most the last second. At start the journal is replayed into the
// day files and cut once they are saved; while the program runs it is cut
// whenever every day set is saved, and when it has grown past a few
// megabytes the unsaved day sets are written so that the entries up to then
// can be cut (those appended meanwhile stay).
//
// File layout, little-endian: a 16-byte header ("KVRJ", version 1, entry
// size 36, CRC-32 of those 12 bytes), then entries of 36 bytes:
//   0  int64   long address of the sampler
//   8  uint16  year, uint8 month, uint8 day (the day of the day file)
//   12 uint32  slot of the day: its second, 0..86399, or 86400 + the second
//              for the second coming of a wall second the clock repeats
//   16 16 bytes the whole sample record as it lies in the day file
//   32 uint32  CRC-32 of bytes 0..31
// A torn last entry (the process died while writing) or zero-filled space
// fails its checksum and is ignored; a damaged entry followed by good ones is
// skipped, and the journal is then kept aside before it is cut.
class SampleJournal
{
public:
    static constexpr qint64 kHeaderSize = 16;
    static constexpr qint64 kEntrySize = 36;
    // Past this size the unsaved day sets are written so the journal can be cut.
    static constexpr qint64 kCheckpointBytes = 4 * 1024 * 1024;
    // Flushes between two such attempts when they fail (about a minute).
    static constexpr int kCheckpointRetryTicks = 60;
    // A larger journal is not replayed but kept aside (bounds the start).
    static constexpr qint64 kMaxReplayBytes = 256 * 1024 * 1024;
    // Entries waiting for a disk that refuses them are bounded too.
    static constexpr qint64 kMaxPendingBytes = 16 * 1024 * 1024;

    struct Entry
    {
        qint64 longAddress = 0;
        QDate day;
        int second = 0;
        TASSample record;
    };

    struct ReplayReport
    {
        int entries = 0;       // valid entries applied
        int damaged = 0;       // bad entries followed by good ones
        qint64 tornBytes = 0;  // ignored bytes at the end
        bool saved = false;    // every day file written, journal cut
        QString keptAs;        // copy of a damaged or unusable journal
    };

    // Replays into and checks the day sets of that store.
    SampleJournal(AppShell &shell, DayStore &store);
    ~SampleJournal();
    SampleJournal(const SampleJournal &) = delete;
    SampleJournal &operator=(const SampleJournal &) = delete;

    static QString fileName() { return QStringLiteral("KVRJournal.dat"); }
    QString path() const;
    QString lockPath() const;

    // At start, before any sample is stored: replays the journal into the
    // day files, saves them, cuts the journal and opens it for appending.
    // False (logged) when no journal can be kept in this run.
    bool start();
    bool isOpen() const { return m_open; }
    const ReplayReport &lastReplay() const { return m_replay; }

    // One stored second, as it now lies in its day set.
    void append(qint64 longAddress, const QDate &day, int slot, const TASSample &record);
    // Writes the entries appended since the last flush in one batch and
    // forces them to disk; then cuts the journal when every day set is saved.
    void flush();
    // At exit, after the day files were saved: the last flush, then closed.
    void close();

    // Writes the batch of the last second to disk (flush, every 1 s); the
    // owner enables it once start() succeeded.
    TTimer JournalTimer;
    // Stops the flush timer (shutdown, before the last flush of close()).
    void stop();

    // The size past which unsaved day sets are written (tests use a small one).
    void setCheckpointBytes(qint64 bytes) { m_checkpointBytes = bytes; }

    // Bytes of whole entries on disk (header included) and entries waiting.
    qint64 fileSize() const { return m_goodSize; }
    int pendingEntries() const { return static_cast<int>(m_pending.size() / kEntrySize); }

    static QByteArray header();
    static QByteArray encodeEntry(const Entry &e);
    // False when the bytes (kEntrySize of them) are no valid entry.
    static bool decodeEntry(const char *bytes, Entry *e);
    static quint32 crc32(const char *data, qsizetype size);
    // Every valid entry of a journal file, in order (for inspection and tests).
    static QList<Entry> readEntries(const QString &path);

private:
    class Syncer;
    enum class Replayed { Open, StartNew, Blocked };
    Replayed replay();
    bool create();
    // Whether the open journal lost its name (removed with its folder, or
    // replaced), and starting a new one then.
    bool journalIsGone();
    void startAgain();
    void cut();
    // Drops the entries before `position`, keeping those after it.
    void cutBefore(qint64 position);
    bool writePending();

    // A checkpoint under way: the journal's length when it was made and
    // the writes that put everything up to there into the day files.
    struct Checkpoint
    {
        qint64 position = 0;
        std::vector<DaySetCache::SaveMark> marks;
        int tick = 0;
    };

    AppShell &m_shell;
    DayStore &m_store;
    std::unique_ptr<QLockFile> m_lock;
    QFile m_file;
    bool m_open = false;
    qint64 m_goodSize = 0;
    QByteArray m_pending;
    bool m_writeFailing = false;
    bool m_pendingDropped = false;
    qint64 m_checkpointBytes = kCheckpointBytes;
    int m_ticks = 0;
    int m_lastCheckpoint = -kCheckpointRetryTicks;
    std::optional<Checkpoint> m_checkpoint;
    ReplayReport m_replay;
    // Forces the written entries to disk off the window's thread.
    std::unique_ptr<Syncer> m_syncer;
};

} // namespace kelvora
