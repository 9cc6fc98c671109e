#include "data/dayfileio.h"

#include "base/ioerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvora {

namespace {

std::atomic<int> s_failWith{0};

constexpr char kRepeatMagic[4] = {'K', 'V', 'R', 'R'};
constexpr quint16 kRepeatVersion = 1;
constexpr qint64 kRecordBytes = static_cast<qint64>(sizeof(TASSample));

// Records of page `page` of a day (the last one holds half a page).
int recordsOfPage(int page)
{
    return std::min(kPageRecords, kSecondsPerDay - page * kPageRecords);
}

#ifdef Q_OS_UNIX
// Writes all `size` bytes at `offset`; false with the system's reason in
// *failure (0: the disk took only part of it).
bool writeAt(int fd, const char *data, qint64 size, qint64 offset, int *failure)
{
    if (const int e = s_failWith.load()) {
        *failure = e;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *failure = n < 0 ? errno : 0;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Forces what was written to the file to disk (its data, and what reading
// it needs).
bool syncData(int fd, int *failure)
{
    if (const int e = s_failWith.load()) {
        *failure = e;
        return false;
    }
#if defined(Q_OS_LINUX)
    const int r = ::fdatasync(fd);
#else
    const int r = ::fsync(fd);
#endif
    if (r != 0)
        *failure = errno;
    return r == 0;
}

// Makes the renames in a folder durable.
void syncFolder(const QString &file)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The pages, runs of consecutive pages in one call each.
bool writePages(int fd, const uint16_t *pages, size_t count, const TASSample *records, int *failure,
                quint64 *bytes)
{
    size_t k = 0;
    while (k < count) {
        size_t end = k + 1;
        while (end < count && pages[end] == pages[end - 1] + 1)
            ++end;
        const int firstPage = pages[k];
        const int lastPage = pages[end - 1];
        const qint64 recordCount =
            static_cast<qint64>(lastPage - firstPage) * kPageRecords + recordsOfPage(lastPage);
        const char *data = reinterpret_cast<const char *>(records + k * kPageRecords);
        if (!writeAt(fd, data, recordCount * kRecordBytes, static_cast<qint64>(firstPage) * kPageRecords * kRecordBytes,
                     failure))
            return false;
        if (bytes)
            *bytes += static_cast<quint64>(recordCount * kRecordBytes);
        k = end;
    }
    return true;
}

// What lies in a file's place, for the log.
QString describe(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("something that is no file");
    return QStringLiteral("%1 bytes").arg(static_cast<qint64>(st.st_size));
}

// Opens the file known at `path` for writing into it: a regular file of
// `size` bytes that is `expected` (when known). -1 otherwise: *outcome is
// then Failed (the system refused, reason in *failure) or Changed (*found
// says what lies there, empty when nothing does or it may not be written
// into).
int openKnown(const QString &path, qint64 size, const FileIdentity &expected, DayWriteReport::Outcome *outcome,
              int *failure, QString *found)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == EACCES || e == EPERM) {
            // Gone, or not to be written into (read-only): made anew, as
            // a file the folder holds may be replaced.
            *outcome = DayWriteReport::Outcome::Changed;
            found->clear();
        } else {
            *outcome = DayWriteReport::Outcome::Failed;
            *failure = e;
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *failure = errno;
        ::close(fd);
        *outcome = DayWriteReport::Outcome::Failed;
        return -1;
    }
    const FileIdentity id{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
    if (!S_ISREG(st.st_mode) || st.st_size != size || (expected.known() && id != expected)) {
        *found = S_ISREG(st.st_mode) && st.st_size == size ? QStringLiteral("another file") : describe(st);
        ::close(fd);
        *outcome = DayWriteReport::Outcome::Changed;
        return -1;
    }
    return fd;
}

// Forces the file to disk and closes it; false with the reason when
// either fails.
bool syncAndClose(int fd, int *failure)
{
    bool ok = syncData(fd, failure);
    if (::close(fd) != 0 && ok) {
        ok = false;
        *failure = errno;
    }
    return ok;
}

DayWriteReport::Outcome dayInPlace(DayWrite &w, DayWriteReport &r)
{
    DayWriteReport::Outcome outcome = DayWriteReport::Outcome::Written;
    int failure = 0;
    const int fd = openKnown(w.path, kDayFileSize, w.expected, &outcome, &failure, &r.found);
    if (fd < 0) {
        if (outcome == DayWriteReport::Outcome::Failed)
            r.error = systemReason(failure);
        return outcome;
    }
    if (!writePages(fd, w.pages.data(), w.pages.size(), w.records.data(), &failure, &r.bytes)) {
        ::close(fd);
        r.error = systemReason(failure);
        return DayWriteReport::Outcome::Failed;
    }
    if (!syncAndClose(fd, &failure)) {
        r.error = systemReason(failure);
        return DayWriteReport::Outcome::Failed;
    }
    return DayWriteReport::Outcome::Written;
}

DayWriteReport::Outcome repeatInPlace(DayWrite &w, DayWriteReport &r)
{
    DayWriteReport::Outcome outcome = DayWriteReport::Outcome::Written;
    int failure = 0;
    const int count = static_cast<int>(w.repeat.size());
    const int fd = openKnown(w.repeatPath, kRepeatHeaderSize + count * kRecordBytes, w.repeatExpected, &outcome,
                             &failure, &r.repeatFound);
    if (fd < 0) {
        if (outcome == DayWriteReport::Outcome::Failed)
            r.error = systemReason(failure) + QStringLiteral(": ") + w.repeatPath;
        return outcome;
    }
    // The seconds it holds must be the ones the day set knows.
    char header[kRepeatHeaderSize];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got != kRepeatHeaderSize || QByteArray(header, kRepeatHeaderSize) != repeatHeader(w.repeatFirst, count)) {
        ::close(fd);
        r.repeatFound = QStringLiteral("other repeated seconds");
        return DayWriteReport::Outcome::Changed;
    }
    const int first = std::clamp(w.repeatDirtyFirst, 0, count);
    const int end = std::clamp(w.repeatDirtyEnd, first, count);
    if (!writeAt(fd, reinterpret_cast<const char *>(w.repeat.data() + first), (end - first) * kRecordBytes,
                 kRepeatHeaderSize + first * kRecordBytes, &failure)) {
        ::close(fd);
        r.error = systemReason(failure) + QStringLiteral(": ") + w.repeatPath;
        return DayWriteReport::Outcome::Failed;
    }
    if (!syncAndClose(fd, &failure)) {
        r.error = systemReason(failure) + QStringLiteral(": ") + w.repeatPath;
        return DayWriteReport::Outcome::Failed;
    }
    r.bytes += static_cast<quint64>((end - first) * kRecordBytes);
    return DayWriteReport::Outcome::Written;
}
#endif

// Makes a file anew: `fill` writes its content into the open temporary
// file. A folder removed meanwhile is made again.
template <typename Fill>
bool create(const QString &path, QString *error, FileIdentity *made, Fill fill)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSaveFile f(path);
        errno = 0;
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            *error = fileFailure(f, errno);
            const QString folder = QFileInfo(path).absolutePath();
            if (attempt == 0 && !QFileInfo::exists(folder) && QDir().mkpath(folder))
                continue;
            return false;
        }
        int failure = 0;
        if (!fill(f, &failure)) {
            *error = systemReason(failure);
            f.cancelWriting();
            return false;
        }
        const FileIdentity id = identityOfOpenFile(f.handle());
        // QSaveFile forces the new file to disk before it takes the old one's name.
        errno = 0;
        if (!f.commit()) {
            *error = fileFailure(f, errno);
            return false;
        }
#ifdef Q_OS_UNIX
        syncFolder(path);
#endif
        if (made)
            *made = id;
        return true;
    }
    return false;
}

} // namespace

FileIdentity identityOfOpenFile(int fd)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        return FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
#else
    Q_UNUSED(fd);
#endif
    return {};
}

QByteArray repeatHeader(int first, int count)
{
    QByteArray h(kRepeatHeaderSize, 0);
    auto *p = reinterpret_cast<uchar *>(h.data());
    std::memcpy(p, kRepeatMagic, 4);
    qToLittleEndian<quint16>(kRepeatVersion, p + 4);
    qToLittleEndian<quint16>(static_cast<quint16>(sizeof(TASSample)), p + 6);
    qToLittleEndian<quint32>(static_cast<quint32>(first), p + 8);
    qToLittleEndian<quint32>(static_cast<quint32>(count), p + 12);
    return h;
}

void recordsToFileOrder(TASSample *records, size_t n)
{
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (size_t i = 0; i < n; ++i)
            for (float *f : {&records[i].LAeq, &records[i].Level2, &records[i].LCpeak}) {
                quint32 v;
                std::memcpy(&v, f, 4);
                v = qbswap(v);
                std::memcpy(f, &v, 4);
            }
    } else {
        Q_UNUSED(records);
        Q_UNUSED(n);
    }
}

void failDayFileWritesWith(int error)
{
    s_failWith.store(error);
}

void DayWrite::absorb(DayWrite &&later)
{
    // The day file: the pages of both, the later records where both carry
    // a page. Made anew if either made it anew.
    if (later.mode != Mode::None) {
        if (mode == Mode::None) {
            mode = later.mode;
            expected = later.expected;
            pages = std::move(later.pages);
            records = std::move(later.records);
        } else {
            std::vector<uint16_t> both;
            both.reserve(pages.size() + later.pages.size());
            std::set_union(pages.begin(), pages.end(), later.pages.begin(), later.pages.end(),
                           std::back_inserter(both));
            RecordBuffer merged(both.size() * kPageRecords);
            size_t a = 0;
            size_t b = 0;
            for (size_t k = 0; k < both.size(); ++k) {
                const TASSample *from = nullptr;
                if (b < later.pages.size() && later.pages[b] == both[k]) {
                    from = later.records.data() + b * kPageRecords;
                    ++b;
                    if (a < pages.size() && pages[a] == both[k])
                        ++a;
                } else {
                    from = records.data() + a * kPageRecords;
                    ++a;
                }
                std::memcpy(static_cast<void *>(merged.data() + k * kPageRecords), from,
                            kPageRecords * sizeof(TASSample));
            }
            pages = std::move(both);
            records = std::move(merged);
            if (later.mode == Mode::Create)
                mode = Mode::Create;
        }
        creates = later.creates;
    }
    // The companion: the later repeat (the whole of it), the records to
    // write of both; made anew if either made it anew or it grew since.
    if (later.repeatMode != Mode::None) {
        if (repeatMode == Mode::None) {
            repeatMode = later.repeatMode;
            repeatExpected = later.repeatExpected;
            repeatDirtyFirst = later.repeatDirtyFirst;
            repeatDirtyEnd = later.repeatDirtyEnd;
        } else if (later.repeatMode == Mode::Create || repeatFirst != later.repeatFirst
                   || repeat.size() != later.repeat.size()) {
            repeatMode = Mode::Create;
            repeatDirtyFirst = 0;
            repeatDirtyEnd = static_cast<int>(later.repeat.size());
        } else {
            repeatDirtyFirst = std::min(repeatDirtyFirst, later.repeatDirtyFirst);
            repeatDirtyEnd = std::max(repeatDirtyEnd, later.repeatDirtyEnd);
        }
        repeatPath = later.repeatPath;
        repeatFirst = later.repeatFirst;
        repeat = std::move(later.repeat);
        repeatCreates = later.repeatCreates;
    }
}

bool createDayFile(const QString &path, const uint16_t *pages, size_t pageCount, const TASSample *records,
                   QString *error, FileIdentity *made, quint64 *bytes)
{
    return create(path, error, made, [&](QSaveFile &f, int *failure) {
#ifdef Q_OS_UNIX
        const int fd = f.handle();
        // A day's size at once, without writing it: the blocks reserved
        // where the file system can (so a full disk says so now, not at a
        // later write into the file), else a file with holes. Both read as
        // zero records.
        int r = -1;
#if defined(Q_OS_LINUX)
        r = ::fallocate(fd, 0, 0, static_cast<off_t>(kDayFileSize));
        if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            *failure = errno;
            return false;
        }
#endif
        if (r != 0 && ::ftruncate(fd, static_cast<off_t>(kDayFileSize)) != 0) {
            *failure = errno;
            return false;
        }
        return writePages(fd, pages, pageCount, records, failure, bytes);
#else
        // Zero records between the pages, and after the last.
        qint64 at = 0;
        for (size_t k = 0; k <= pageCount; ++k) {
            const qint64 offset =
                k < pageCount ? static_cast<qint64>(pages[k]) * kPageRecords * kRecordBytes : kDayFileSize;
            const qint64 size = k < pageCount ? recordsOfPage(pages[k]) * kRecordBytes : 0;
            const QByteArray zeros(offset - at, 0);
            errno = 0;
            if (f.write(zeros) != zeros.size()
                || f.write(reinterpret_cast<const char *>(records + k * kPageRecords), size) != size) {
                *failure = errno;
                return false;
            }
            if (bytes)
                *bytes += static_cast<quint64>(zeros.size() + size);
            at = offset + size;
        }
        return true;
#endif
    });
}

bool createRepeatFile(const QString &path, int first, const TASSample *records, int count, QString *error,
                      FileIdentity *made, quint64 *bytes)
{
    const bool ok = create(path, error, made, [&](QSaveFile &f, int *failure) {
        QByteArray content = repeatHeader(first, count);
        content.append(reinterpret_cast<const char *>(records), count * kRecordBytes);
        if (const int e = s_failWith.load()) {
            *failure = e;
            return false;
        }
        errno = 0;
        if (f.write(content) != content.size()) {
            *failure = errno;
            return false;
        }
        if (bytes)
            *bytes += static_cast<quint64>(content.size());
        return true;
    });
    if (!ok)
        *error += QStringLiteral(": ") + path;
    return ok;
}

DayWriteReport writeDay(DayWrite &w)
{
    DayWriteReport r;
    r.mode = w.mode;
    r.creates = w.creates;
    r.pages = w.pages;
    r.repeatMode = w.repeatMode;
    r.repeatCreates = w.repeatCreates;
    recordsToFileOrder(w.records.data(), w.records.size());
    recordsToFileOrder(w.repeat.data(), w.repeat.size());

    // The companion first: a day file that holds a second of the night
    // never lacks the repeated seconds before it.
    if (w.repeatMode == DayWrite::Mode::Create) {
        r.repeat = createRepeatFile(w.repeatPath, w.repeatFirst, w.repeat.data(), static_cast<int>(w.repeat.size()),
                                    &r.error, &r.repeatMade, &r.bytes)
                       ? DayWriteReport::Outcome::Written
                       : DayWriteReport::Outcome::Failed;
    } else if (w.repeatMode == DayWrite::Mode::InPlace) {
#ifdef Q_OS_UNIX
        r.repeat = repeatInPlace(w, r);
#else
        r.repeat = DayWriteReport::Outcome::Changed;
#endif
    }
    if (r.repeat == DayWriteReport::Outcome::Failed)
        return r;

    if (w.mode == DayWrite::Mode::Create) {
        r.day = createDayFile(w.path, w.pages.data(), w.pages.size(), w.records.data(), &r.error, &r.made, &r.bytes)
                    ? DayWriteReport::Outcome::Written
                    : DayWriteReport::Outcome::Failed;
    } else if (w.mode == DayWrite::Mode::InPlace) {
#ifdef Q_OS_UNIX
        r.day = dayInPlace(w, r);
#else
        r.day = DayWriteReport::Outcome::Changed;
#endif
    }
    return r;
}

} // namespace kelvora
