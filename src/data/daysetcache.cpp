#include "data/daysetcache.h"

#include "base/fileaside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kelvora {

namespace {
// Records no store writes: a level or peak that is not a finite number, a
// negative level, or a status field beyond its two bits.
bool impossible(const TASSample &r)
{
    return !std::isfinite(r.LAeq) || !std::isfinite(r.Level2) || !std::isfinite(r.LCpeak) || r.LAeq < 0.0f
        || r.Mode > 3 || r.Aux > 3 || r.Range > 3;
}

// Every day file is written whole; one of another size, or with records no
// store writes, was damaged outside this program. It is read as far as it
// makes sense, and the log says so.
QStringList checkLoaded(const TASDataSet &set)
{
    QStringList log;
    const QString &path = set.path();
    const qint64 size = QFileInfo(path).size();
    if (size < kDayFileSize) {
        log << QStringLiteral("Day file is shorter than a day (%1 of %2 bytes); it is read as far as it goes and "
                              "written whole at its next save: %3")
                   .arg(size)
                   .arg(kDayFileSize)
                   .arg(path);
    } else if (size > kDayFileSize) {
        // What lies beyond the day is no sample, but it is not thrown away:
        // the file is kept aside whole and its day written in its place.
        const QString aside = moveFileAside(path);
        QString error;
        if (aside.isEmpty()) {
            log << QStringLiteral("Day file is longer than a day (%1 bytes) and cannot be kept aside; its first "
                                  "day is read: %2")
                       .arg(size)
                       .arg(path);
        } else if (TASDataSet::writeFile(path, set.records().data(), &error)) {
            log << QStringLiteral("Day file is longer than a day (%1 bytes); it is kept as %2 and its first day "
                                  "is written in its place: %3")
                       .arg(size)
                       .arg(aside, path);
        } else {
            const bool back = QFileInfo::exists(path) || QFile::rename(aside, path);
            log << QStringLiteral("Day file is longer than a day (%1 bytes) and its first day could not be "
                                  "written (%2); %3: %4")
                       .arg(size)
                       .arg(error,
                            back ? QStringLiteral("the file is left as it was")
                                 : QStringLiteral("the whole file is kept as ") + aside,
                            path);
        }
    }
    int count = 0;
    int first = -1;
    for (int i = 0; i < kSecondsPerDay; ++i) {
        if (impossible(set.raw(i))) {
            if (first < 0)
                first = i;
            ++count;
        }
    }
    if (count > 0)
        log << QStringLiteral("Day file holds %1 records with impossible values (the first at second %2); they "
                              "are read as no sample and kept as they are: %3")
                   .arg(count)
                   .arg(first)
                   .arg(path);
    return log;
}

} // namespace

DaySetCache::DaySetCache(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_writer(std::make_unique<DayFileWriter>())
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    connect(m_writer.get(), &DayFileWriter::written, this, &DaySetCache::written);
}

void DaySetCache::readAhead(const QStringList &keys)
{
    for (const QString &key : keys) {
        if (m_readAhead.count(key) || cached(key) || byKeyLeaving(key))
            continue;
        if (!m_reader) {
            m_reader = std::make_unique<DayFileReader>();
            connect(m_reader.get(), &DayFileReader::ready, this, &DaySetCache::readAheadFinished);
        }
        m_readAhead.insert(key);
        m_reader->request(key, pathOf(key));
    }
}

// The read of a key asked for now: taken when it has finished and found the
// file whole; none otherwise (the caller then reads the file itself, and
// logs what is wrong with it).
std::unique_ptr<TASDataSet> DaySetCache::readAheadOf(const QString &key)
{
    if (m_readAhead.erase(key) == 0)
        return nullptr;
    DayFileReader::Read r = m_reader->take(key);
    if (r.set && r.result == TASDataSet::LoadResult::Loaded) {
        for (const QString &line : checkLoaded(*r.set))
            Q_EMIT logLine(line);
        return std::move(r.set);
    }
    m_writer->discard(std::move(r.set));
    return nullptr;
}

void DaySetCache::waitForReadAhead()
{
    if (!m_reader)
        return;
    m_reader->waitForIdle();
    readAheadFinished();
}

void DaySetCache::readAheadFinished()
{
    if (!m_reader)
        return;
    for (DayFileReader::Read &r : m_reader->takeAll()) {
        const bool wanted = m_readAhead.erase(r.key) != 0;
        // Only files that were read whole join, and only while there is
        // room: a read ahead never empties the cache. A day without a file
        // is made when it is asked for.
        if (wanted && r.result == TASDataSet::LoadResult::Loaded && static_cast<int>(m_sets.size()) < kMaxDaySets
            && !cached(r.key) && !byKeyLeaving(r.key)) {
            for (const QString &line : checkLoaded(*r.set))
                Q_EMIT logLine(line);
            m_sets.push_back(std::move(r.set));
        } else
            m_writer->discard(std::move(r.set));
    }
}

bool DaySetCache::byKeyLeaving(const QString &key) const
{
    for (const auto &s : m_leaving)
        if (s->key() == key)
            return true;
    return false;
}

DaySetCache::~DaySetCache() = default;

QString DaySetCache::pathOf(const QString &key) const
{
    return m_folder + QStringLiteral("KVR") + key + QStringLiteral(".dat");
}

// Loads a new day set; an existing file that cannot be read is reported.
std::unique_ptr<TASDataSet> DaySetCache::loaded(const QString &key, bool *ok)
{
    auto set = std::make_unique<TASDataSet>(key, pathOf(key));
    const TASDataSet::LoadResult r = set->loadFile();
    *ok = r == TASDataSet::LoadResult::Loaded;
    if (r == TASDataSet::LoadResult::Unreadable)
        Q_EMIT logLine(QStringLiteral("Day file cannot be read (") + set->lastError()
                       + QStringLiteral("); new samples are kept in memory and the file is not saved over until "
                                        "it can be read: ")
                       + set->path());
    else if (r == TASDataSet::LoadResult::Loaded)
        for (const QString &line : checkLoaded(*set))
            Q_EMIT logLine(line);
    return set;
}

TASDataSet *DaySetCache::cached(const QString &key) const
{
    for (const auto &s : m_sets)
        if (s->key() == key)
            return s.get();
    return nullptr;
}

const TASDataSet *DaySetCache::byId(quint64 id) const
{
    for (const auto *list : {&m_sets, &m_leaving})
        for (const auto &s : *list)
            if (s->id() == id)
                return s.get();
    return nullptr;
}

// A day set on its way out whose write is not yet reported comes back: its
// file may not yet hold what the set holds.
TASDataSet *DaySetCache::reclaim(const QString &key)
{
    for (auto it = m_leaving.begin(); it != m_leaving.end(); ++it) {
        if ((*it)->key() == key) {
            std::unique_ptr<TASDataSet> set = std::move(*it);
            m_leaving.erase(it);
            m_sets.push_back(std::move(set));
            return m_sets.back().get();
        }
    }
    return nullptr;
}

void DaySetCache::makeRoom()
{
    if (static_cast<int>(m_sets.size()) < kMaxDaySets)
        return;
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
    // Unsaved day sets are written on the writer thread; they wait beside
    // the cache until their write is reported. Those that cannot be written
    // (an unread file) keep their samples in the cache.
    std::vector<std::unique_ptr<TASDataSet>> kept;
    for (auto &s : m_sets) {
        if (s->dirty())
            requestSave(s.get());
        if (!s->dirty()) {
            m_writer->discard(std::move(s)); // saved: it goes
            continue;
        }
        if (writing(s.get()))
            m_leaving.push_back(std::move(s));
        else
            kept.push_back(std::move(s));
    }
    // Bounded all the same: when nothing can be written for so long that
    // the cache is full of unsaved days, the oldest go (the journal keeps
    // their samples, since it is not cut after this).
    while (static_cast<int>(kept.size()) >= kMaxDaySets) {
        Q_EMIT logLine(QStringLiteral("Day file could not be written and its samples leave memory: ")
                       + kept.front()->path());
        m_droppedUnsaved = true;
        kept.erase(kept.begin());
    }
    m_sets = std::move(kept);
    ++m_generation;
}

TASDataSet *DaySetCache::find(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    if (TASDataSet *s = reclaim(key))
        return s;
    std::unique_ptr<TASDataSet> ahead = readAheadOf(key);
    makeRoom();
    bool ok = false;
    m_sets.push_back(ahead ? std::move(ahead) : loaded(key, &ok));
    return m_sets.back().get();
}

TASDataSet *DaySetCache::findExisting(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    if (TASDataSet *s = reclaim(key))
        return s;
    bool ok = true;
    std::unique_ptr<TASDataSet> set = readAheadOf(key);
    if (!set)
        set = loaded(key, &ok);
    if (!ok)
        return nullptr;
    makeRoom();
    m_sets.push_back(std::move(set));
    return m_sets.back().get();
}

bool DaySetCache::requestSave(TASDataSet *set)
{
    const bool unread = set->fileUnread();
    if (!set->readyToSave()) {
        if (unread && set->fileUnread())
            Q_EMIT logLine(QStringLiteral("Day file not saved: ") + set->lastError() + QStringLiteral(": ")
                           + set->path());
        return false;
    }
    const quint64 id = set->id();
    if (writing(set)) {
        auto r = m_requested.find(id);
        if (r != m_requested.end() && r->second == set->version())
            return true; // this very state is on its way already
    }
    if (m_writer->request(id, *set, set->version()))
        ++m_inFlight[id];
    m_requested[id] = set->version();
    if (unread)
        m_reread.insert(set->id()); // told once its write is reported
    return true;
}

bool DaySetCache::save(TASDataSet *set)
{
    const quint64 id = set->id();
    if (!requestSave(set))
        return false;
    waitForWrites();
    // A set that left the cache was destroyed once it was written.
    const TASDataSet *after = byId(id);
    return !after || !after->dirty();
}

void DaySetCache::waitForWrites()
{
    // A report may ask for a write of its own (a file found gone or kept
    // aside is made anew): that one is waited for too, a few rounds at most.
    for (int round = 0; round < 3; ++round) {
        m_writer->waitForIdle();
        if (m_writer->outstanding() == 0)
            break;
    }
}

void DaySetCache::written(const DayFileWriter::Result &r)
{
    auto f = m_inFlight.find(r.setId);
    if (f != m_inFlight.end() && --f->second <= 0) {
        m_inFlight.erase(f);
        m_requested.erase(r.setId);
    }
    TASDataSet *set = nullptr;
    bool isLeaving = false;
    for (const auto &s : m_sets)
        if (s->id() == r.setId)
            set = s.get();
    for (const auto &s : m_leaving)
        if (!set && s->id() == r.setId) {
            set = s.get();
            isLeaving = true;
        }
    const bool reread = m_reread.erase(r.setId) != 0;
    m_bytesWritten += r.report.bytes;
    bool again = false;
    if (set) {
        const QString note = set->finishWrite(r.report, r.version, &again);
        if (!note.isEmpty())
            Q_EMIT logLine(note);
    }
    if (r.ok) {
        if (reread)
            Q_EMIT logLine(QStringLiteral("Day file read again and saved with the samples kept meanwhile: ") + r.path);
    } else if (!r.error.isEmpty()) {
        Q_EMIT logLine(QStringLiteral("Day file %1 not saved: %2").arg(r.path, r.error));
    }
    // A file that was gone or not the one known (kept aside) is made anew
    // at once: until then only the journal and memory hold the day.
    if (again && set)
        requestSave(set);
    if (!set || !isLeaving || writing(set))
        return;
    for (auto it = m_leaving.begin(); it != m_leaving.end(); ++it) {
        if (it->get() != set)
            continue;
        std::unique_ptr<TASDataSet> s = std::move(*it);
        m_leaving.erase(it);
        if (s->dirty()) {
            // Not written: it stays in memory, in the cache, and is tried
            // again at its next write-back or when the cache is emptied.
            m_sets.push_back(std::move(s));
        } else {
            ++m_generation;
            m_writer->discard(std::move(s));
        }
        break;
    }
}

bool DaySetCache::saveAllDirty()
{
    bool ok = true;
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
    for (const auto *list : {&m_sets, &m_leaving})
        for (const auto &s : *list)
            if (s->dirty())
                ok = requestSave(s.get()) && ok;
    waitForWrites();
    for (const auto *list : {&m_sets, &m_leaving})
        for (const auto &s : *list)
            if (s->dirty())
                ok = false;
    return ok;
}

std::vector<DaySetCache::SaveMark> DaySetCache::requestSaveAllDirty()
{
    std::vector<SaveMark> marks;
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
    for (const auto *list : {&m_sets, &m_leaving})
        for (const auto &s : *list)
            if (s->dirty()) {
                marks.push_back(SaveMark{s->id(), s->version()});
                requestSave(s.get());
            }
    return marks;
}

bool DaySetCache::savedThrough(const std::vector<SaveMark> &marks) const
{
    if (m_droppedUnsaved)
        return false;
    for (const SaveMark &m : marks) {
        // A day set leaves memory only once it is saved (or with
        // m_droppedUnsaved set).
        const TASDataSet *s = byId(m.setId);
        if (s && s->savedVersion() < m.version)
            return false;
    }
    return true;
}

bool DaySetCache::allSaved() const
{
    if (m_droppedUnsaved)
        return false;
    for (const auto *list : {&m_sets, &m_leaving})
        for (const auto &s : *list)
            if (s->dirty())
                return false;
    return true;
}

void DaySetCache::clear()
{
    m_readAhead.clear();
    if (m_reader)
        m_reader->cancelAll();
    m_sets.clear();
    m_leaving.clear();
    m_inFlight.clear();
    m_requested.clear();
    m_reread.clear();
    m_droppedUnsaved = false;
    ++m_generation;
}

} // namespace kelvora
