// The device file reader. Whatever parses is written and read again: the
// rows must come back the same. The rows as a save cleans them (the text
// fields cut to their widths) must also survive writing and reading, or a
// save of that registry would be refused.

#include "fuzzcommon.h"

#include "devices/devicefile.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<DeviceFile::Row> rows;
    QString error;
    if (!DeviceFile::parse(fuzz::bytesOf(data, size), &rows, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    bool ok = false;
    const QByteArray written = DeviceFile::serialize(rows, &ok);
    FUZZ_CHECK(ok);
    QList<DeviceFile::Row> back;
    FUZZ_CHECK(DeviceFile::parse(written, &back, &error));
    FUZZ_CHECK(back == rows);

    QList<DeviceFile::Row> cleaned = rows;
    for (DeviceFile::Row &r : cleaned) {
        r.name = DeviceFile::storableText(r.name, DeviceFile::kNameWidth);
        r.location = DeviceFile::storableText(r.location, DeviceFile::kLocationWidth);
        r.alarmEmail = DeviceFile::storableText(r.alarmEmail, DeviceFile::kEmailWidth);
        FUZZ_CHECK(r.name.size() <= DeviceFile::kNameWidth);
        FUZZ_CHECK(r.location.size() <= DeviceFile::kLocationWidth);
        FUZZ_CHECK(r.alarmEmail.size() <= DeviceFile::kEmailWidth);
    }
    const QByteArray cleanText = DeviceFile::serialize(cleaned, &ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(DeviceFile::parse(cleanText, &back, &error));
    FUZZ_CHECK(back == cleaned);
    return 0;
}
