#pragma once

#include "data/recordbuffer.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace kelvora {

// Writing day files back without rewriting them.
//
// A day file is made once, whole: a temporary file the size of a day (its
// blocks reserved, not written: what no record covers reads as zero) with
// the pages that hold records written into it, forced to disk, renamed into
// place, and the folder forced to disk. From then on only the pages that
// changed are written into it where they lie, and forced to disk. The
// journal (samplejournal.h) holds every stored second until the write that
// covers it is reported done, so a write cut off by a crash (even a page
// half written) is written again from the journal at the next start.
//
// A file is written into only when it is the file the day set knows: a
// regular file of a day's size (and, once known, the same file on its
// disk). Anything else found in its place (another size, another file) is
// kept aside (fileaside.h) and the day written whole in a new file; a file
// gone or read-only is made again. The companion file of a day's repeated
// wall seconds (TASDataSet::repeatPathOf) follows the same rules: written
// into while it holds the same seconds, made anew when the repeat grew.

// A file's identity on its disk (device and inode on Unix): a file renamed
// into a day file's place is not the one written before. Unknown where the
// system names none.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileIdentity &o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

// The identity of an open file (a descriptor); unknown when it has none.
FileIdentity identityOfOpenFile(int fd);

// Day files are little-endian: on a big-endian host the levels of records
// are swapped in place (both ways).
void recordsToFileOrder(TASSample *records, size_t n);

// The companion file of a day's repeated wall seconds starts with a 16-byte
// header ("KVRR", version 1, record size 16, first wall second, count;
// little-endian); the records follow as they lie in a day file.
inline constexpr int kRepeatHeaderSize = 16;
QByteArray repeatHeader(int first, int count);

// One write of a day set's files, taken from the day set
// (TASDataSet::takeWrite()) and done on any thread (writeDay()).
struct DayWrite
{
    enum class Mode : uint8_t {
        None,    // nothing to write
        Create,  // made anew, whole
        InPlace, // the pages (records) carried are written into the file
    };

    // The day file.
    QString path;
    Mode mode = Mode::None;
    // In place: the file written into must be this one (when known).
    FileIdentity expected;
    // The day set's count of day files made when this write was taken.
    quint64 creates = 0;
    // The pages carried, ascending, and their records (kPageRecords a page,
    // in file order; the last page of the day holds half as many).
    std::vector<uint16_t> pages;
    RecordBuffer records;

    // The companion file of the repeated wall seconds.
    QString repeatPath;
    Mode repeatMode = Mode::None;
    FileIdentity repeatExpected;
    quint64 repeatCreates = 0;
    // The whole repeat: records of wall seconds [repeatFirst, + size()).
    int repeatFirst = 0;
    std::vector<TASSample> repeat;
    // The records [repeatDirtyFirst, repeatDirtyEnd) of the repeat are to
    // be written (all of them when it is made anew).
    int repeatDirtyFirst = 0;
    int repeatDirtyEnd = 0;

    bool empty() const { return mode == Mode::None && repeatMode == Mode::None; }
    // Takes in a later write of the same day set that was taken while this
    // one waited: afterwards this write carries what either carried, the
    // later state where both did.
    void absorb(DayWrite &&later);
};

// What became of a write, for the day set it was taken from
// (TASDataSet::finishWrite()).
struct DayWriteReport
{
    enum class Outcome : uint8_t {
        Untouched, // not asked for, or not tried after the companion failed
        Written,   // on disk (forced)
        Failed,    // the system refused (why in error); the file is as it was or holds some of the pages
        Changed,   // not the file known (gone, read-only, another size, another file): nothing written into it
    };

    // Every file asked for is written.
    bool ok() const
    {
        return (mode == DayWrite::Mode::None || day == Outcome::Written)
               && (repeatMode == DayWrite::Mode::None || repeat == Outcome::Written);
    }

    Outcome day = Outcome::Untouched;
    Outcome repeat = Outcome::Untouched;
    QString error;
    // Changed: what was found in the file's place (empty: nothing), and
    // where it was kept aside (empty: it was gone).
    QString found;
    QString keptAs;
    QString repeatFound;
    QString repeatKeptAs;
    // The files made (Create written).
    FileIdentity made;
    FileIdentity repeatMade;
    // Bytes handed to the system.
    quint64 bytes = 0;

    // What the write carried, without its records.
    DayWrite::Mode mode = DayWrite::Mode::None;
    quint64 creates = 0;
    std::vector<uint16_t> pages;
    DayWrite::Mode repeatMode = DayWrite::Mode::None;
    quint64 repeatCreates = 0;
};

// Does the write (blocking; forced to disk). A folder removed meanwhile is
// made again for a file made anew.
DayWriteReport writeDay(DayWrite &write);

// Makes a day file anew from the records of the given pages (every other
// record zero), as writeDay() does; false, with the reason in *error, when
// it cannot be written (the previous file then stays as it was).
bool createDayFile(const QString &path, const uint16_t *pages, size_t pageCount, const TASSample *records,
                   QString *error, FileIdentity *made = nullptr, quint64 *bytes = nullptr);

// Makes the companion file of a day's repeated wall seconds anew.
bool createRepeatFile(const QString &path, int first, const TASSample *records, int count, QString *error,
                      FileIdentity *made = nullptr, quint64 *bytes = nullptr);

// For tests: every write of a day file or its companion fails with this
// system error (EIO, ENOSPC, ...) until it is set back to 0.
void failDayFileWritesWith(int error);

} // namespace kelvora
