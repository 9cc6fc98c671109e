#include "data/samplejournal.h"

#include "base/appshell.h"
#include "base/fileaside.h"
#include "base/ioerror.h"
#include "data/daystore.h"
#include "data/daytime.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace kelvora {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'R', 'J'};
constexpr quint32 kVersion = 1;
// Entries read and applied per step of the replay.
constexpr qint64 kReplayChunkEntries = 65536;

constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();

void putFloat(char *at, float f)
{
    quint32 v;
    std::memcpy(&v, &f, 4);
    qToLittleEndian(v, at);
}

float getFloat(const char *at)
{
    const quint32 v = qFromLittleEndian<quint32>(at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Forces written data to the disk, so a power cut keeps it too.
bool syncToDisk(QFile &f)
{
    if (!f.flush())
        return false;
#if defined(Q_OS_LINUX)
    return ::fdatasync(f.handle()) == 0;
#elif defined(Q_OS_UNIX)
    return ::fsync(f.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(f.handle()) == 0;
#else
    return true;
#endif
}

// Makes renames in a folder (the day files' replacements) durable before
// the journal that covers them is cut.
void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

// Forcing the journal to disk (fdatasync) waits for the disk, for as long as
// a busy disk takes: the window's thread only writes the entries (then they
// survive the program being killed) and this thread forces them to disk (so
// that they survive a power cut too), about a second later at most. It works
// on a duplicate of the file's descriptor, so the journal may be closed or
// replaced meanwhile.
#ifdef Q_OS_UNIX
class SampleJournal::Syncer
{
public:
    Syncer()
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Syncer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join(); // forces what is asked for before it ends
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Asks for the file of `fd` to be forced to disk; a request still
    // waiting is replaced (one force covers both).
    void request(int fd)
    {
        const int copy = ::dup(fd);
        if (copy < 0) {
            // No descriptor to spare: force it here.
            ::fdatasync(fd);
            return;
        }
        int older = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            older = m_fd;
            m_fd = copy;
        }
        if (older >= 0)
            ::close(older);
        m_wake.notify_one();
    }
    // The reason of a force that failed since the last call; empty if none.
    QString takeFailure()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QString why;
        why.swap(m_failure);
        return why;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_fd >= 0; });
            if (m_fd < 0)
                break; // stopping, nothing left
            const int fd = m_fd;
            m_fd = -1;
            lock.unlock();
            const bool ok = ::fdatasync(fd) == 0;
            const int error = errno;
            ::close(fd);
            lock.lock();
            if (!ok)
                m_failure = QString::fromLocal8Bit(std::strerror(error));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_fd = -1;
    bool m_stop = false;
    QString m_failure;
    std::thread m_thread;
};
#else
class SampleJournal::Syncer
{
};
#endif

namespace {

} // namespace

quint32 SampleJournal::crc32(const char *data, qsizetype size)
{
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = kCrcTable[(c ^ static_cast<uchar>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray SampleJournal::header()
{
    QByteArray h(kHeaderSize, 0);
    std::memcpy(h.data(), kMagic, 4);
    qToLittleEndian<quint32>(kVersion, h.data() + 4);
    qToLittleEndian<quint32>(static_cast<quint32>(kEntrySize), h.data() + 8);
    qToLittleEndian<quint32>(crc32(h.constData(), 12), h.data() + 12);
    return h;
}

QByteArray SampleJournal::encodeEntry(const Entry &e)
{
    QByteArray b(kEntrySize, 0);
    char *p = b.data();
    qToLittleEndian<qint64>(e.longAddress, p);
    qToLittleEndian<quint16>(static_cast<quint16>(e.day.year()), p + 8);
    p[10] = static_cast<char>(e.day.month());
    p[11] = static_cast<char>(e.day.day());
    qToLittleEndian<quint32>(static_cast<quint32>(e.second), p + 12);
    putFloat(p + 16, e.record.LAeq);
    putFloat(p + 20, e.record.Level2);
    putFloat(p + 24, e.record.LCpeak);
    p[28] = static_cast<char>(e.record.Mode);
    p[29] = static_cast<char>(e.record.Aux);
    p[30] = static_cast<char>(e.record.Range);
    p[31] = static_cast<char>(e.record.Spare);
    qToLittleEndian<quint32>(crc32(p, 32), p + 32);
    return b;
}

bool SampleJournal::decodeEntry(const char *p, Entry *e)
{
    if (qFromLittleEndian<quint32>(p + 32) != crc32(p, 32))
        return false;
    const int year = qFromLittleEndian<quint16>(p + 8);
    const QDate day(year, static_cast<uchar>(p[10]), static_cast<uchar>(p[11]));
    const quint32 second = qFromLittleEndian<quint32>(p + 12);
    // 86,400 + s: the second coming of wall second s on the night the
    // clock is set back (its day set's repeat).
    if (!day.isValid() || year < 1970 || second >= static_cast<quint32>(kSlotCount))
        return false;
    e->longAddress = qFromLittleEndian<qint64>(p);
    e->day = day;
    e->second = static_cast<int>(second);
    e->record.LAeq = getFloat(p + 16);
    e->record.Level2 = getFloat(p + 20);
    e->record.LCpeak = getFloat(p + 24);
    e->record.Mode = static_cast<uint8_t>(p[28]);
    e->record.Aux = static_cast<uint8_t>(p[29]);
    e->record.Range = static_cast<uint8_t>(p[30]);
    e->record.Spare = static_cast<uint8_t>(p[31]);
    return true;
}

QList<SampleJournal::Entry> SampleJournal::readEntries(const QString &path)
{
    QList<Entry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxReplayBytes || f.read(kHeaderSize) != header())
        return out;
    const QByteArray body = f.readAll();
    for (qsizetype off = 0; off + kEntrySize <= body.size(); off += kEntrySize) {
        Entry e;
        if (decodeEntry(body.constData() + off, &e))
            out << e;
    }
    return out;
}

SampleJournal::SampleJournal(AppShell &shell, DayStore &store)
    : JournalTimer(QStringLiteral("JournalTimer"), 1000, false), m_shell(shell), m_store(store)
{
    JournalTimer.setOnTimer([this] { flush(); });
}

SampleJournal::~SampleJournal()
{
    if (m_open)
        m_file.close();
}

QString SampleJournal::path() const
{
    return m_shell.dataFolder() + fileName();
}

QString SampleJournal::lockPath() const
{
    return m_shell.dataFolder() + QStringLiteral("KVRJournal.lock");
}

bool SampleJournal::start()
{
    if (m_open)
        return true;
    // One process at a time: a second Kelvora on the same data folder must
    // not cut what the first still needs.
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        if (m_lock->error() == QLockFile::LockFailedError && m_lock->getLockInfo(&pid, &host, &app))
            m_shell.WriteLog(QStringLiteral("Journal in use by another process (%1 on %2); this run keeps no "
                                            "journal: ")
                                 .arg(pid)
                                 .arg(host)
                             + path());
        else
            m_shell.WriteLog(QStringLiteral("Journal cannot be locked; this run keeps no journal: ") + path());
        m_lock.reset();
        return false;
    }
    switch (replay()) {
    case Replayed::Open:
        break;
    case Replayed::StartNew:
        if (!create())
            return false;
        break;
    case Replayed::Blocked:
        // What lies there could not be moved aside: it is not overwritten.
        m_lock->unlock();
        m_lock.reset();
        return false;
    }
    m_open = true;
    return true;
}

bool SampleJournal::create()
{
    m_file.close();
    m_file.setFileName(path());
    errno = 0;
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate) || m_file.write(header()) != kHeaderSize
        || !syncToDisk(m_file)) {
        const QString why = fileFailure(m_file, errno);
        if (!m_writeFailing)
            m_shell.WriteLog(QStringLiteral("Journal cannot be written (") + why
                             + QStringLiteral("); this run keeps no journal: ") + path());
        m_file.close();
        return false;
    }
    m_goodSize = kHeaderSize;
    return true;
}

// Replays an existing journal and says whether it is open for appending
// afterwards, a new one is to be made, or neither.
SampleJournal::Replayed SampleJournal::replay()
{
    m_replay = ReplayReport();
    const QString file = path();
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return Replayed::StartNew;

    auto keepAside = [&](const QString &why) {
        m_file.close();
        m_replay.keptAs = moveFileAside(file);
        m_shell.WriteLog(QStringLiteral("Journal ") + why + QStringLiteral(", not replayed; ")
                         + (m_replay.keptAs.isEmpty()
                                ? QStringLiteral("it could not be moved aside, so this run keeps no journal: ") + file
                                : QStringLiteral("kept as ") + m_replay.keptAs));
        // A copy leaves the original in place, and it may then be replaced.
        return m_replay.keptAs.isEmpty() ? Replayed::Blocked : Replayed::StartNew;
    };

    if (info.isDir() || info.size() > kMaxReplayBytes)
        return keepAside(info.isDir() ? QStringLiteral("is a folder")
                                      : QStringLiteral("is larger than %1 bytes").arg(kMaxReplayBytes));
    m_file.setFileName(file);
    if (!m_file.open(QIODevice::ReadWrite))
        return keepAside(QStringLiteral("cannot be opened (") + m_file.errorString() + QLatin1Char(')'));
    const QByteArray head = m_file.read(kHeaderSize);
    if (head.size() < kHeaderSize && header().startsWith(head)) {
        // Torn while it was created: it never held an entry.
        m_file.close();
        return Replayed::StartNew;
    }
    if (head != header())
        return keepAside(QStringLiteral("is not a journal of this program"));

    // Apply every valid entry, in chunks, to the day sets.
    qint64 pos = kHeaderSize;
    qint64 lastGoodEnd = kHeaderSize;
    int badSinceGood = 0;
    qint64 lastAddress = 0;
    QDate lastDay;
    TASDataSet *set = nullptr;
    quint64 generation = 0;
    const qint64 size = m_file.size();
    while (pos + kEntrySize <= size) {
        const qint64 want = std::min<qint64>((size - pos) / kEntrySize, kReplayChunkEntries) * kEntrySize;
        const QByteArray chunk = m_file.seek(pos) ? m_file.read(want) : QByteArray();
        if (chunk.size() != want)
            return keepAside(QStringLiteral("cannot be read (") + m_file.errorString() + QLatin1Char(')'));
        for (qsizetype off = 0; off < chunk.size(); off += kEntrySize) {
            Entry e;
            if (!decodeEntry(chunk.constData() + off, &e)) {
                ++badSinceGood;
                continue;
            }
            m_replay.damaged += badSinceGood;
            badSinceGood = 0;
            if (!set || e.longAddress != lastAddress || e.day != lastDay || generation != m_store.cache().generation()) {
                set = m_store.cache().find(dayKey(e.longAddress, e.day));
                lastAddress = e.longAddress;
                lastDay = e.day;
                generation = m_store.cache().generation();
            }
            set->putRecord(e.second, e.record);
            ++m_replay.entries;
            lastGoodEnd = pos + off + kEntrySize;
        }
        pos += want;
    }
    m_replay.tornBytes = size - lastGoodEnd;

    if (m_replay.entries > 0)
        m_shell.WriteLog(QStringLiteral("Journal replayed: %1 seconds into the day files").arg(m_replay.entries));
    if (m_replay.tornBytes > 0)
        m_shell.WriteLog(QStringLiteral("Journal: %1 bytes at the end were not a whole entry (the last write was "
                                        "cut off: the program ended while it wrote, or the disk was full) and are "
                                        "ignored")
                             .arg(m_replay.tornBytes));

    m_replay.saved = m_store.saveAllDirty();
    if (m_replay.damaged > 0) {
        const QString copy = asideNameFor(file);
        m_replay.keptAs = !copy.isEmpty() && QFile::copy(file, copy) ? copy : QString();
        m_shell.WriteLog(QStringLiteral("Journal: %1 damaged entries skipped; a copy is kept as ").arg(m_replay.damaged)
                         + (m_replay.keptAs.isEmpty() ? QStringLiteral("(no copy could be made)") : m_replay.keptAs));
    }
    if (m_replay.saved) {
        m_goodSize = size;
        cut();
        if (m_goodSize == kHeaderSize)
            return Replayed::Open;
        // Everything is in the day files, only the cut failed: start afresh.
        m_file.close();
        return Replayed::StartNew;
    }
    // A day file could not be written: the journal keeps its samples. Only
    // the torn end goes, so that new entries follow whole ones.
    m_shell.WriteLog(QStringLiteral("Journal kept: not every day file could be written"));
    if (lastGoodEnd != size && !m_file.resize(lastGoodEnd))
        return keepAside(QStringLiteral("cannot be trimmed (") + m_file.errorString() + QLatin1Char(')'));
    m_goodSize = lastGoodEnd;
    return Replayed::Open;
}

void SampleJournal::cut()
{
    if (m_goodSize > kHeaderSize) {
        // The day files' replacements must be on disk before what covers them goes.
        syncFolder(m_store.folder());
        if (!m_file.resize(kHeaderSize) || !syncToDisk(m_file))
            return; // tried again at the next flush
        m_goodSize = kHeaderSize;
    }
    m_pending.clear();
    m_pendingDropped = false;
}

void SampleJournal::append(qint64 longAddress, const QDate &day, int second, const TASSample &record)
{
    if (!m_open)
        return;
    if (m_pending.size() >= kMaxPendingBytes) {
        // The disk has refused the journal for a long time: the oldest
        // waiting entries go (their samples are still in the day sets).
        if (!m_pendingDropped)
            m_shell.WriteLog(QStringLiteral("Journal: the disk refuses it for too long; older entries are dropped"));
        m_pendingDropped = true;
        m_pending.remove(0, kMaxPendingBytes / 2 / kEntrySize * kEntrySize);
    }
    m_pending.append(encodeEntry(Entry{longAddress, day, second, record}));
}

bool SampleJournal::writePending()
{
    // A batch that failed half-way left a partial entry: it goes first.
    if (m_file.size() != m_goodSize)
        m_file.resize(m_goodSize);
#ifdef Q_OS_UNIX
    // Written to the system now; forced to disk on the syncer's thread.
    errno = 0;
    const bool ok = m_file.seek(m_goodSize) && m_file.write(m_pending) == m_pending.size() && m_file.flush();
    const int failure = errno;
    if (ok) {
        if (!m_syncer)
            m_syncer = std::make_unique<Syncer>();
        m_syncer->request(m_file.handle());
    }
#else
    errno = 0;
    const bool ok = m_file.seek(m_goodSize) && m_file.write(m_pending) == m_pending.size() && syncToDisk(m_file);
    const int failure = errno;
#endif
    if (!ok) {
        const QString why = fileFailure(m_file, failure);
        m_file.resize(m_goodSize);
        if (!m_writeFailing)
            m_shell.WriteLog(QStringLiteral("Journal cannot be written (") + why
                             + QStringLiteral("); the samples are kept in memory: ") + path());
        m_writeFailing = true;
        return false;
    }
    if (m_writeFailing)
        m_shell.WriteLog(QStringLiteral("Journal written again: ") + path());
    m_writeFailing = false;
    m_goodSize += m_pending.size();
    m_pending.clear();
    return true;
}

// The data folder or the journal may be removed while the program runs (a
// folder deleted and made again, a clean-up script): entries written to a
// file that has no name any more are lost with the process. The folders
// are made again and a new journal is started; the day sets it no longer
// covers are written at once, so that until then only memory holds them.
bool SampleJournal::journalIsGone()
{
#ifdef Q_OS_UNIX
    if (!m_file.isOpen())
        return true;
    struct stat held {};
    if (::fstat(m_file.handle(), &held) != 0)
        return false;
    if (held.st_nlink == 0)
        return true;
    struct stat named {};
    if (::stat(QFile::encodeName(path()).constData(), &named) != 0)
        return errno == ENOENT;
    return named.st_ino != held.st_ino || named.st_dev != held.st_dev;
#else
    return !m_file.isOpen();
#endif
}

void SampleJournal::startAgain()
{
    const bool wasOpen = m_file.isOpen();
    const bool folderGone = !QFileInfo::exists(m_shell.dataFolder());
    const bool storeGone = !QFileInfo::exists(m_store.folder());
    if (folderGone || storeGone) {
        const QString gone = folderGone ? m_shell.dataFolder() : m_store.folder();
        if (QDir().mkpath(m_store.folder()))
            m_shell.WriteLog(QStringLiteral("The data folder was removed while the program ran; made again: ")
                             + gone);
        else if (!m_writeFailing)
            m_shell.WriteLog(QStringLiteral("The data folder was removed while the program ran and cannot be made "
                                            "again: ")
                             + gone);
    }
    if (wasOpen) {
        m_shell.WriteLog(QStringLiteral("Journal was removed or replaced while the program ran; a new one is "
                                        "started and the day files are written: ")
                         + path());
        m_file.close();
    }
    // Something else put in its place is kept, not overwritten.
    const QFileInfo there(path());
    if ((there.exists() || there.isSymLink()) && moveFileAside(path()).isEmpty()) {
        if (wasOpen || !m_writeFailing)
            m_shell.WriteLog(QStringLiteral("Journal cannot be started again: a file of its name cannot be moved "
                                            "aside: ")
                             + path());
        m_writeFailing = true;
        return;
    }
    // The lock went with the folder: taken again.
    if (m_lock && !QFileInfo::exists(lockPath())) {
        // The old lock would complain that its file is gone when it lets
        // go: a stand-in is put there for it to remove.
        QFile standIn(lockPath());
        if (standIn.open(QIODevice::WriteOnly))
            standIn.close();
        m_lock.reset();
        auto lock = std::make_unique<QLockFile>(lockPath());
        lock->setStaleLockTime(0);
        if (lock->tryLock(0))
            m_lock = std::move(lock);
    }
    if (!create()) {
        m_writeFailing = true;
        return;
    }
    if (!wasOpen || m_writeFailing)
        m_shell.WriteLog(QStringLiteral("Journal written again: ") + path());
    m_writeFailing = false;
    // What the lost file held is only in memory now: the day sets are
    // written, and the new journal holds what comes after.
    m_lastCheckpoint = m_ticks;
    m_checkpoint = Checkpoint{m_goodSize, m_store.cache().requestSaveAllDirty(), m_ticks};
}

void SampleJournal::flush()
{
    if (!m_open)
        return;
    ++m_ticks;
    if (journalIsGone())
        startAgain();
    if (!m_file.isOpen())
        return; // the entries wait in memory; tried again at the next flush
#ifdef Q_OS_UNIX
    if (m_syncer) {
        const QString why = m_syncer->takeFailure();
        if (!why.isEmpty())
            m_shell.WriteLog(QStringLiteral("Journal could not be forced to disk (") + why
                             + QStringLiteral("); its latest entries may not outlast a power cut: ") + path());
    }
#endif
    if (m_store.allSaved()) {
        // Every sample is in its day file: nothing needs the journal.
        cut();
        m_checkpoint.reset();
        return;
    }
    if (!m_pending.isEmpty())
        writePending();
    if (m_checkpoint) {
        if (m_store.cache().savedThrough(m_checkpoint->marks)) {
            // What was stored up to the checkpoint is in the day files.
            cutBefore(m_checkpoint->position);
            m_checkpoint.reset();
        } else if (m_ticks - m_checkpoint->tick >= kCheckpointRetryTicks) {
            m_checkpoint.reset(); // a write failed: asked again below
        }
    }
    if (!m_checkpoint && m_goodSize + m_pending.size() >= m_checkpointBytes
        && m_ticks - m_lastCheckpoint >= kCheckpointRetryTicks) {
        // Grown large: the unsaved day sets are written (on the writer
        // thread); once they are, the entries up to here can go.
        m_lastCheckpoint = m_ticks;
        m_checkpoint = Checkpoint{m_goodSize, m_store.cache().requestSaveAllDirty(), m_ticks};
    }
}

void SampleJournal::cutBefore(qint64 position)
{
    if (position >= m_goodSize) {
        cut();
        return;
    }
    if (position <= kHeaderSize)
        return;
    // The day files' replacements must be on disk before what covers them goes.
    syncFolder(m_store.folder());
    // The entries after the checkpoint move to a new journal that replaces
    // the old one in one step: a crash leaves the one or the other.
    const qint64 keep = m_goodSize - position;
    const QByteArray tail = m_file.seek(position) ? m_file.read(keep) : QByteArray();
    QSaveFile next(path());
    if (tail.size() != keep || !next.open(QIODevice::WriteOnly) || next.write(header()) != kHeaderSize
        || next.write(tail) != keep || !next.commit()) {
        if (!m_writeFailing)
            m_shell.WriteLog(QStringLiteral("Journal cannot be shortened (") + next.errorString()
                             + QStringLiteral("); it is tried again later: ") + path());
        return;
    }
    syncFolder(m_shell.dataFolder());
    m_file.close();
    m_file.setFileName(path());
    if (!m_file.open(QIODevice::ReadWrite)) {
        // The journal on disk is whole; only this run cannot go on with it.
        m_shell.WriteLog(QStringLiteral("Journal cannot be opened again (") + m_file.errorString()
                         + QStringLiteral("); this run keeps no journal from now: ") + path());
        m_open = false;
        return;
    }
    m_goodSize = kHeaderSize + keep;
}

void SampleJournal::stop()
{
    JournalTimer.setEnabled(false);
}

void SampleJournal::close()
{
    if (!m_open)
        return;
    flush();
    m_file.close();
    m_open = false;
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

} // namespace kelvora
