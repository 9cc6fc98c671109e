#include "data/asdataset.h"

#include "base/fileaside.h"
#include "data/daytime.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kelvora {

namespace {
inline bool validLevel(float l)
{
    return l > 0.0f && l < 150.0f;
}

// A damaged file may hold infinities and values that are not numbers; they
// read back as no value.
inline float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

namespace {
std::atomic<quint64> s_nextId{1};

// Day files are written into where the system lets a file be written at an
// offset and forced to disk (Unix); elsewhere they are made anew each time.
#ifdef Q_OS_UNIX
constexpr bool kWritesInPlace = true;
#else
constexpr bool kWritesInPlace = false;
#endif

// The companion file of a day's repeated wall seconds (dayfileio.h).
constexpr char kRepeatMagic[4] = {'K', 'V', 'R', 'R'};
constexpr quint16 kRepeatVersion = 1;

// The record of repeated wall second `wall` in a repeat starting at
// `first`, the repeat widened to hold it.
TASSample &repeatRecord(std::vector<TASSample> &repeat, int &first, int wall)
{
    if (repeat.empty()) {
        first = wall;
        repeat.resize(1);
    } else if (wall < first) {
        repeat.insert(repeat.begin(), static_cast<size_t>(first - wall), TASSample{});
        first = wall;
    } else if (wall >= first + static_cast<int>(repeat.size())) {
        repeat.resize(static_cast<size_t>(wall - first + 1));
    }
    return repeat[static_cast<size_t>(wall - first)];
}
} // namespace

QString TASDataSet::repeatPathOf(const QString &dayPath)
{
    QString p = dayPath;
    if (p.endsWith(QStringLiteral(".dat")))
        p.chop(4);
    return p + QStringLiteral(".rep");
}

TASDataSet::TASDataSet(const QString &key, const QString &path)
    : m_key(key), m_path(path), m_repeatPath(repeatPathOf(path)), m_id(s_nextId.fetch_add(1)),
      m_records(kSecondsPerDay), m_energy(kSecondsPerDay)
{
}

double TASDataSet::energyOf(float level)
{
    // 10^(L/10) as e^(L * ln10 / 10): the same value, computed faster.
    constexpr double kLn10By10 = 0.23025850929940456840;
    return validLevel(level) ? std::exp(kLn10By10 * static_cast<double>(level)) : 0.0;
}

void TASDataSet::setEnergy(int index)
{
    if (index >= kRepeatBase) {
        const size_t k = static_cast<size_t>(index - kRepeatBase - m_repeatFirst);
        m_repeatEnergy[k] = energyOf(m_repeat[k].LAeq);
        return;
    }
    m_energy[static_cast<size_t>(index)] = energyOf(m_records[static_cast<size_t>(index)].LAeq);
}

TASDataSet::LoadResult TASDataSet::readRepeat(std::vector<TASSample> &repeat, int &repeatFirst, Found &found)
{
    repeat.clear();
    repeatFirst = 0;
    found.repeat = false;
    const QFileInfo info(m_repeatPath);
    if (!info.exists() && !info.isSymLink())
        return LoadResult::Missing;
    QFile f(m_repeatPath);
    if (info.isDir() || !f.open(QIODevice::ReadOnly)) {
        m_error = (info.isDir() ? QStringLiteral("a folder has the name of the file") : f.errorString())
                  + QStringLiteral(": ") + m_repeatPath;
        return QFileInfo::exists(m_repeatPath) ? LoadResult::Unreadable : LoadResult::Missing;
    }
    const QByteArray header = f.read(kRepeatHeaderSize);
    auto bad = [this](const QString &why) {
        m_error = why + QStringLiteral(": ") + m_repeatPath;
        return LoadResult::Unreadable;
    };
    if (header.size() != kRepeatHeaderSize || std::memcmp(header.constData(), kRepeatMagic, 4) != 0)
        return bad(QStringLiteral("not a file of repeated seconds"));
    const auto *h = reinterpret_cast<const uchar *>(header.constData());
    const quint16 version = qFromLittleEndian<quint16>(h + 4);
    const quint16 recordSize = qFromLittleEndian<quint16>(h + 6);
    const quint32 first = qFromLittleEndian<quint32>(h + 8);
    const quint32 count = qFromLittleEndian<quint32>(h + 12);
    if (version != kRepeatVersion || recordSize != sizeof(TASSample))
        return bad(QStringLiteral("unknown version %1 of a file of repeated seconds").arg(version));
    if (first >= static_cast<quint32>(kSecondsPerDay) || count > static_cast<quint32>(kSecondsPerDay) - first)
        return bad(QStringLiteral("repeated seconds %1 + %2 lie outside the day").arg(first).arg(count));
    if (f.size() != kRepeatHeaderSize + static_cast<qint64>(count) * 16)
        return bad(QStringLiteral("%1 bytes where %2 repeated seconds take %3")
                       .arg(f.size())
                       .arg(count)
                       .arg(kRepeatHeaderSize + static_cast<qint64>(count) * 16));
    repeat.resize(count);
    const qint64 bytes = static_cast<qint64>(count) * 16;
    if (f.read(reinterpret_cast<char *>(repeat.data()), bytes) != bytes) {
        repeat.clear();
        return bad(QStringLiteral("read short (") + f.errorString() + QLatin1Char(')'));
    }
    recordsToFileOrder(repeat.data(), repeat.size());
    repeatFirst = static_cast<int>(first);
    found.repeat = true;
    found.repeatFile = identityOfOpenFile(f.handle());
    found.repeatFirst = repeatFirst;
    found.repeatCount = static_cast<int>(repeat.size());
    return LoadResult::Loaded;
}

TASDataSet::LoadResult TASDataSet::readInto(RecordBuffer &records, std::vector<TASSample> &repeat, int &repeatFirst,
                                            Found &found)
{
    const LoadResult day = readInto(records, found);
    if (day == LoadResult::Unreadable)
        return day;
    const LoadResult rep = readRepeat(repeat, repeatFirst, found);
    if (rep == LoadResult::Unreadable)
        return rep;
    // Repeated seconds without a day file still make a day.
    return day == LoadResult::Loaded || rep == LoadResult::Loaded ? LoadResult::Loaded : LoadResult::Missing;
}

TASDataSet::LoadResult TASDataSet::readInto(RecordBuffer &records, Found &found)
{
    found.whole = false;
    found.day = FileIdentity();
    QFile f(m_path);
    const QFileInfo info(m_path);
    if (!info.exists() && !info.isSymLink())
        return LoadResult::Missing;
    if (info.isDir()) {
        m_error = QStringLiteral("a folder has the name of the file");
        return LoadResult::Unreadable;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        m_error = f.errorString();
        // Gone between the look and the open: nothing to keep.
        return QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink() ? LoadResult::Unreadable
                                                                          : LoadResult::Missing;
    }
    // A file of a day's size is written into from now on; any other is
    // made anew whole at the next write.
    found.whole = f.size() == kDayFileSize;
    found.day = identityOfOpenFile(f.handle());
    const qint64 expected = std::min(f.size(), kDayFileSize);
    // Read straight into the records: one call, no second copy of the day.
    const qint64 got = f.read(reinterpret_cast<char *>(records.data()), kDayFileSize);
    if (got < 0 || got < expected) {
        // A read that stops short of what the file holds is a failed read,
        // not a short day.
        m_error = got < 0 ? f.errorString() : QStringLiteral("read %1 of %2 bytes").arg(got).arg(expected);
        return LoadResult::Unreadable;
    }
    // A partly written record at the end of a short file counts as empty.
    const size_t whole = static_cast<size_t>(got / 16);
    if (whole < records.size())
        std::memset(static_cast<void *>(records.data() + whole), 0, (records.size() - whole) * sizeof(TASSample));
    recordsToFileOrder(records.data(), whole);
    return LoadResult::Loaded;
}

bool TASDataSet::load()
{
    return loadFile() == LoadResult::Loaded;
}

TASDataSet::LoadResult TASDataSet::loadFile()
{
    if (m_unread) // what was stored since the failed read must stay
        return retryRead() ? LoadResult::Loaded : LoadResult::Unreadable;
    RecordBuffer records(kSecondsPerDay);
    std::vector<TASSample> repeat;
    int repeatFirst = 0;
    Found found;
    const LoadResult r = readInto(records, repeat, repeatFirst, found);
    if (r == LoadResult::Unreadable && !dirty()) {
        // Only what is stored from now on is known; remember which seconds.
        m_unread = true;
        m_touched.assign(kSlotCount, Untouched);
    }
    if (r != LoadResult::Loaded)
        return r;
    m_records.swap(records);
    m_repeat.swap(repeat);
    m_repeatFirst = repeatFirst;
    setAllEnergies();
    findExtent();
    m_savedVersion = m_version;
    // What the files hold, and nothing stored since.
    m_dirtyPages.reset();
    m_repeatDirtyFirst = m_repeatDirtyEnd = 0;
    adopt(found);
    m_unread = false;
    m_touched.clear();
    m_touched.shrink_to_fit();
    return r;
}

bool TASDataSet::retryRead()
{
    if (!m_unread)
        return true;
    RecordBuffer file(kSecondsPerDay);
    std::vector<TASSample> fileRepeat;
    int fileRepeatFirst = 0;
    Found found;
    const LoadResult r = readInto(file, fileRepeat, fileRepeatFirst, found);
    if (r == LoadResult::Unreadable)
        return false;
    if (r == LoadResult::Loaded) {
        for (size_t k = 0; k < m_repeat.size(); ++k) {
            const int wall = m_repeatFirst + static_cast<int>(k);
            const uint8_t how = m_touched[static_cast<size_t>(kRepeatBase + wall)];
            if (how == Untouched)
                continue;
            TASSample &to = repeatRecord(fileRepeat, fileRepeatFirst, wall);
            if (how == AllTouched) {
                to = m_repeat[k];
            } else {
                to.LAeq = m_repeat[k].LAeq;
                to.Level2 = m_repeat[k].Level2;
                to.LCpeak = m_repeat[k].LCpeak;
            }
        }
        m_repeat.swap(fileRepeat);
        m_repeatFirst = fileRepeatFirst;
        // The file's seconds, with every second stored since laid over them.
        for (size_t i = 0; i < file.size(); ++i) {
            if (m_touched[i] == AllTouched) {
                file[i] = m_records[i];
            } else if (m_touched[i] == LevelsTouched) {
                file[i].LAeq = m_records[i].LAeq;
                file[i].Level2 = m_records[i].Level2;
                file[i].LCpeak = m_records[i].LCpeak;
            }
        }
        m_records.swap(file);
        setAllEnergies();
        findExtent();
    }
    // The pages and repeated seconds stored since are marked to be written
    // already; the rest is what the files hold.
    adopt(found);
    m_unread = false;
    m_touched.clear();
    m_touched.shrink_to_fit();
    return true;
}

bool TASDataSet::readyToSave()
{
    if (m_unread && !retryRead()) {
        m_error = QStringLiteral("the file could not be read, so it is not replaced: ") + m_error;
        return false;
    }
    return true;
}

bool TASDataSet::writeFile(const QString &path, const TASSample *records, QString *error)
{
    return writeFile(path, records, 0, kSecondsPerDay, error);
}

bool TASDataSet::writeFile(const QString &path, const TASSample *records, int first, int count, QString *error)
{
    first = std::clamp(first, 0, kSecondsPerDay);
    count = std::clamp(count, 0, kSecondsPerDay - first);
    // The pages that hold the records, as a day set's write carries them.
    std::vector<uint16_t> pages;
    RecordBuffer image;
    if (count > 0) {
        const int firstPage = first / kPageRecords;
        const int endPage = (first + count - 1) / kPageRecords + 1;
        image.resize(static_cast<size_t>(endPage - firstPage) * kPageRecords);
        std::memcpy(static_cast<void *>(image.data() + (first - firstPage * kPageRecords)), records,
                    static_cast<size_t>(count) * sizeof(TASSample));
        // Pages of zeros need no writing: the new file reads as zero.
        static const TASSample kZeroPage[kPageRecords] = {};
        size_t kept = 0;
        for (int p = firstPage; p < endPage; ++p) {
            const TASSample *page = image.data() + static_cast<size_t>(p - firstPage) * kPageRecords;
            if (std::memcmp(page, kZeroPage, sizeof kZeroPage) == 0)
                continue;
            if (kept != static_cast<size_t>(p - firstPage))
                std::memcpy(static_cast<void *>(image.data() + kept * kPageRecords), page, sizeof kZeroPage);
            pages.push_back(static_cast<uint16_t>(p));
            ++kept;
        }
        image.resize(kept * kPageRecords);
    }
    recordsToFileOrder(image.data(), image.size());
    return createDayFile(path, pages.data(), pages.size(), image.data(), error);
}

bool TASDataSet::save()
{
    if (!readyToSave())
        return false;
    // Twice at most: a file found not to be the one known is made anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const quint64 version = m_version;
        DayWrite w = takeWrite();
        const DayWriteReport r = writeDay(w);
        bool again = false;
        finishWrite(r, version, &again);
        if (r.ok())
            return true;
        if (!r.error.isEmpty() || !again)
            break; // refused, or what lies there could not be kept aside
    }
    return false;
}

void TASDataSet::adopt(const Found &found)
{
    // Reports of writes taken before say nothing of these files.
    ++m_creates;
    ++m_repeatCreates;
    m_fileWhole = kWritesInPlace && found.whole;
    m_fileId = found.whole ? found.day : FileIdentity();
    m_repeatOnDisk = kWritesInPlace && found.repeat;
    m_repeatDiskFirst = found.repeatFirst;
    m_repeatDiskCount = found.repeatCount;
    m_repeatFileId = found.repeat ? found.repeatFile : FileIdentity();
}

void TASDataSet::markDirty(int index)
{
    if (index >= 0 && index < kSecondsPerDay) {
        m_dirtyPages.set(static_cast<size_t>(index / kPageRecords));
        return;
    }
    const int wall = index - kRepeatBase;
    if (m_repeatDirtyEnd <= m_repeatDirtyFirst) {
        m_repeatDirtyFirst = wall;
        m_repeatDirtyEnd = wall + 1;
    } else {
        m_repeatDirtyFirst = std::min(m_repeatDirtyFirst, wall);
        m_repeatDirtyEnd = std::max(m_repeatDirtyEnd, wall + 1);
    }
}

DayWrite TASDataSet::takeWrite()
{
    DayWrite w;
    w.path = m_path;
    w.repeatPath = m_repeatPath;
    if (!m_fileWhole) {
        // Made anew: every page that holds a record (the new file reads as
        // zero elsewhere).
        w.mode = DayWrite::Mode::Create;
        ++m_creates;
        m_fileId = FileIdentity();
        m_dirtyPages.reset();
        static const TASSample kZeroPage[kPageRecords] = {};
        if (m_extentEnd > m_extentFirst)
            for (int p = m_extentFirst / kPageRecords; p <= (m_extentEnd - 1) / kPageRecords; ++p) {
                const int first = p * kPageRecords;
                const int count = std::min(kPageRecords, kSecondsPerDay - first);
                if (std::memcmp(m_records.data() + first, kZeroPage, static_cast<size_t>(count) * sizeof(TASSample))
                    != 0)
                    m_dirtyPages.set(static_cast<size_t>(p));
            }
        // Written into from then on (a failed write says otherwise).
        m_fileWhole = kWritesInPlace;
    } else if (m_dirtyPages.any()) {
        w.mode = DayWrite::Mode::InPlace;
        w.expected = m_fileId;
    }
    w.creates = m_creates;
    if (w.mode != DayWrite::Mode::None) {
        const size_t n = m_dirtyPages.count();
        w.pages.reserve(n);
        w.records.resize(n * kPageRecords);
        TASSample *to = w.records.data();
        for (int p = 0; p < kDayPages; ++p) {
            if (!m_dirtyPages.test(static_cast<size_t>(p)))
                continue;
            const int first = p * kPageRecords;
            const int count = std::min(kPageRecords, kSecondsPerDay - first);
            std::memcpy(static_cast<void *>(to), m_records.data() + first,
                        static_cast<size_t>(count) * sizeof(TASSample));
            w.pages.push_back(static_cast<uint16_t>(p));
            to += kPageRecords;
        }
        m_dirtyPages.reset();
    }

    // The companion: written into while it holds the same seconds, made
    // anew when the repeat grew (it is an hour at most).
    w.repeatCreates = m_repeatCreates;
    if (!m_repeat.empty() && m_repeatDirtyEnd > m_repeatDirtyFirst) {
        const int count = static_cast<int>(m_repeat.size());
        w.repeatFirst = m_repeatFirst;
        w.repeat = m_repeat;
        if (m_repeatOnDisk && m_repeatDiskFirst == m_repeatFirst && m_repeatDiskCount == count) {
            w.repeatMode = DayWrite::Mode::InPlace;
            w.repeatExpected = m_repeatFileId;
            w.repeatDirtyFirst = std::clamp(m_repeatDirtyFirst - m_repeatFirst, 0, count);
            w.repeatDirtyEnd = std::clamp(m_repeatDirtyEnd - m_repeatFirst, w.repeatDirtyFirst, count);
        } else {
            w.repeatMode = DayWrite::Mode::Create;
            w.repeatCreates = ++m_repeatCreates;
            w.repeatDirtyFirst = 0;
            w.repeatDirtyEnd = count;
            m_repeatFileId = FileIdentity();
            m_repeatOnDisk = kWritesInPlace;
            m_repeatDiskFirst = m_repeatFirst;
            m_repeatDiskCount = count;
        }
        m_repeatDirtyFirst = m_repeatDirtyEnd = 0;
    }
    return w;
}

QString TASDataSet::finishWrite(const DayWriteReport &r, quint64 version, bool *again)
{
    using Outcome = DayWriteReport::Outcome;
    QString note;
    bool anew = false;
    // Something else found in a file's place is kept aside, and the file
    // made anew; false when it cannot be moved (it is then not written over,
    // and tried in place again at the next write).
    auto keepAside = [this, &note](const QString &path, const QString &found) {
        if (found.isEmpty())
            return true; // gone: made anew
        const QString aside = moveFileAside(path);
        if (aside.isEmpty()) {
            m_error = QStringLiteral("%1 lies in the place of the file known and cannot be kept aside").arg(found);
            note = QStringLiteral("Day file not saved: ") + m_error + QStringLiteral(": ") + path;
            return false;
        }
        note = QStringLiteral("Day file changed on disk while the program ran (%1 found); it is kept as %2 and the "
                              "day is written whole: %3")
                   .arg(found, aside, path);
        return true;
    };

    bool failed = false;
    if (r.mode != DayWrite::Mode::None) {
        // A report of a write taken before the latest file was made anew
        // says nothing of the file there now.
        const bool current = r.creates == m_creates;
        if (r.day == Outcome::Written) {
            if (r.mode == DayWrite::Mode::Create && current)
                m_fileId = r.made;
        } else {
            failed = true;
            // The pages are taken again by the next write (the journal
            // keeps their seconds until then).
            for (uint16_t p : r.pages)
                m_dirtyPages.set(p);
            if (current && r.day == Outcome::Changed) {
                if (keepAside(m_path, r.found)) {
                    m_fileWhole = false;
                    m_fileId = FileIdentity();
                    anew = true;
                }
            } else if (current && r.mode == DayWrite::Mode::Create) {
                m_fileWhole = false; // nothing made
            }
        }
    }
    if (r.repeatMode != DayWrite::Mode::None) {
        const bool current = r.repeatCreates == m_repeatCreates;
        if (r.repeat == Outcome::Written) {
            if (r.repeatMode == DayWrite::Mode::Create && current)
                m_repeatFileId = r.repeatMade;
        } else {
            failed = true;
            if (!m_repeat.empty()) {
                m_repeatDirtyFirst = m_repeatFirst;
                m_repeatDirtyEnd = m_repeatFirst + static_cast<int>(m_repeat.size());
            }
            if (current && r.repeat == Outcome::Changed) {
                if (keepAside(m_repeatPath, r.repeatFound)) {
                    m_repeatOnDisk = false;
                    m_repeatFileId = FileIdentity();
                    anew = true;
                }
            } else if (current && r.repeatMode == DayWrite::Mode::Create) {
                m_repeatOnDisk = false;
            }
        }
    }
    if (failed) {
        // Unsaved again; reports of writes taken until now do not make the
        // set clean (they miss what failed).
        ++m_version;
        m_writeFloor = m_version;
        if (!r.error.isEmpty())
            m_error = r.error;
    } else {
        markSaved(version);
    }
    if (again)
        *again = anew;
    return note;
}

void TASDataSet::widenExtent(int index)
{
    if (m_extentFirst == m_extentEnd) {
        m_extentFirst = index;
        m_extentEnd = index + 1;
    } else {
        m_extentFirst = std::min(m_extentFirst, index);
        m_extentEnd = std::max(m_extentEnd, index + 1);
    }
}

void TASDataSet::findExtent()
{
    auto zero = [](const TASSample &r) {
        static const TASSample kZero{};
        return std::memcmp(&r, &kZero, sizeof r) == 0;
    };
    int first = 0;
    int end = kSecondsPerDay;
    while (end > 0 && zero(m_records[static_cast<size_t>(end - 1)]))
        --end;
    while (first < end && zero(m_records[static_cast<size_t>(first)]))
        ++first;
    m_extentFirst = first;
    m_extentEnd = end;
}

void TASDataSet::touch(int index, Touch how)
{
    if (m_unread && m_touched[static_cast<size_t>(index)] < how)
        m_touched[static_cast<size_t>(index)] = how;
}

void TASDataSet::setAllEnergies()
{
    for (int i = 0; i < kSecondsPerDay; ++i)
        setEnergy(i);
    m_repeatEnergy.assign(m_repeat.size(), 0.0);
    for (size_t k = 0; k < m_repeat.size(); ++k)
        m_repeatEnergy[k] = energyOf(m_repeat[k].LAeq);
}

const TASSample *TASDataSet::slot(int index) const
{
    if (index >= 0 && index < kSecondsPerDay)
        return &m_records[static_cast<size_t>(index)];
    if (index < kRepeatBase || index >= kSlotCount)
        return nullptr;
    const int k = index - kRepeatBase - m_repeatFirst;
    if (k < 0 || k >= static_cast<int>(m_repeat.size()))
        return nullptr;
    return &m_repeat[static_cast<size_t>(k)];
}

TASSample *TASDataSet::writable(int index)
{
    if (index >= 0 && index < kSecondsPerDay)
        return &m_records[static_cast<size_t>(index)];
    if (index < kRepeatBase || index >= kSlotCount)
        return nullptr;
    const int oldFirst = m_repeatFirst;
    const size_t oldSize = m_repeat.size();
    TASSample &r = repeatRecord(m_repeat, m_repeatFirst, index - kRepeatBase);
    // The energies follow the records' widening.
    if (oldSize > 0 && m_repeatFirst < oldFirst)
        m_repeatEnergy.insert(m_repeatEnergy.begin(), static_cast<size_t>(oldFirst - m_repeatFirst), 0.0);
    m_repeatEnergy.resize(m_repeat.size());
    return &r;
}

void TASDataSet::stored(int index, Touch how)
{
    setEnergy(index);
    touch(index, how);
    markDirty(index);
    if (index < kSecondsPerDay)
        widenExtent(index);
    ++m_version;
}

void TASDataSet::putRecord(int index, const TASSample &record)
{
    TASSample *r = writable(index);
    if (!r)
        return;
    *r = record;
    stored(index, AllTouched);
}

void TASDataSet::store(int index, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux, uint8_t range)
{
    TASSample *r = writable(index);
    if (!r)
        return;
    r->LAeq = laeq;
    r->Level2 = level2;
    r->LCpeak = lcpeak;
    r->Mode = mode;
    r->Aux = aux;
    r->Range = range;
    stored(index, AllTouched);
}

void TASDataSet::storeLevels(int index, float laeq, float level2, float lcpeak)
{
    TASSample *r = writable(index);
    if (!r)
        return;
    r->LAeq = laeq;
    r->Level2 = level2;
    r->LCpeak = lcpeak;
    stored(index, LevelsTouched);
}

float TASDataSet::levelAt(int index) const
{
    const TASSample *r = slot(index);
    if (!r)
        return 0.0f;
    // 150 dB or more is no sample; so is what no store writes (a negative
    // level, or one that is not a number, from a damaged file).
    const float l = r->LAeq;
    return l >= 0.0f && l < 150.0f ? l : 0.0f;
}

double TASDataSet::slotEnergy(int index) const
{
    if (index >= 0 && index < kSecondsPerDay)
        return m_energy[static_cast<size_t>(index)];
    const int k = index - kRepeatBase - m_repeatFirst;
    if (index < kRepeatBase || k < 0 || k >= static_cast<int>(m_repeatEnergy.size()))
        return 0.0;
    return m_repeatEnergy[static_cast<size_t>(k)];
}

float TASDataSet::levelAndRangeAt(int index, uint8_t *range) const
{
    *range = 0;
    const TASSample *p = slot(index);
    if (!p)
        return 0.0f;
    const TASSample &r = *p;
    if (!(r.LAeq >= 0.0f && r.LAeq < 150.0f))
        return 0.0f;
    *range = r.Range;
    if (r.LAeq > 0.0f && r.LAeq < 45.0f && r.Range != 0)
        return 45.0f;
    return r.LAeq;
}

SampleRecord TASDataSet::recordAt(int index) const
{
    SampleRecord s;
    const TASSample *p = slot(index);
    if (!p)
        return s;
    const TASSample &r = *p;
    s.LAeq = levelAt(index);
    s.Level2 = finiteOrZero(r.Level2);
    s.LCpeak = finiteOrZero(r.LCpeak);
    s.Mode = r.Mode;
    s.Aux = r.Aux;
    s.Range = r.Range;
    return s;
}

TASDataSet::Summary TASDataSet::summary(int first, int end) const
{
    Summary s;
    first = std::max(first, 0);
    end = std::min(end, kSecondsPerDay);
    for (int i = first; i < end; ++i) {
        const float l = levelAt(i);
        if (l > 0.0f && l < s.min)
            s.min = l;
        if (l > s.max)
            s.max = l;
        const float c = finiteOrZero(m_records[static_cast<size_t>(i)].LCpeak);
        if (c > s.maxLCpeak)
            s.maxLCpeak = c;
        if (validLevel(l)) {
            s.sum += m_energy[static_cast<size_t>(i)];
            ++s.count;
        }
    }
    if (s.count > 0 && s.sum > 0.0)
        s.average = static_cast<float>(10.0 * std::log10(s.sum / s.count));
    return s;
}

double TASDataSet::energySum(int index, int count) const
{
    double sum = 0.0;
    for (int i = index; i > index - count && i >= 0; --i)
        if (i < kSecondsPerDay)
            sum += m_energy[static_cast<size_t>(i)];
    return sum;
}

double TASDataSet::validEnergySum(int index, int count, int *valid) const
{
    double sum = 0.0;
    int n = 0;
    for (int i = index; i > index - count && i >= 0; --i) {
        if (i < kSecondsPerDay && levelAt(i) > 0.0f) {
            sum += m_energy[static_cast<size_t>(i)];
            ++n;
        }
    }
    *valid = n;
    return sum;
}

} // namespace kelvora
