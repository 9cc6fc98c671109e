// Writes the seed corpora of the fuzz targets into the folder given as the
// argument (fuzz/corpus), each made by the program's own writers: frames by
// the frame link, records by the record encoder, device files by the device
// file writer, INI and language files by the INI writer, journals by the
// journal's entry encoder, TCP lines by the data server.

#include "fuzzcommon.h"

#include "base/inifile.h"
#include "data/samplejournal.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"
#include "base/datetimetext.h"
#include "link/dizi.h"
#include "link/dsprecord.h"
#include "link/framelink.h"
#include "outputs/tcpdataserver.h"

#include <QFile>

#include <cstdio>
#include <functional>

using namespace kelvora;

namespace {

QString g_root;

// Writes one input to root/target/name. A file of that name from an earlier run is replaced, and
// writeFile aborts the program when it cannot write, so a missing folder ends the run there.
void seed(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(g_root + QLatin1Char('/') + target);
    fuzz::writeFile(g_root + QLatin1Char('/') + target + QLatin1Char('/') + name, bytes);
}

// The bytes the controller would put on the line for these frame bodies.
QByteArray frames(const QList<QByteArray> &bodies)
{
    QByteArray line;
    FrameLink link;
    int channel = -1;
    link.FrameLinkOpen(&channel);
    // The link hands over its output byte by byte, and the callback appends to line by reference.
    // line is declared before link so that it outlives it.
    link.FrameLinkSetByteIO(channel, [&line](uint8_t b) { line.append(static_cast<char>(b)); }, nullptr);
    for (const QByteArray &b : bodies)
        SendFrame(link, channel, reinterpret_cast<const uint8_t *>(b.constData()), static_cast<int>(b.size()));
    return line;
}

// The length byte counts the two address bytes as well as the record: a 13-byte record from 0x1001
// becomes APP_DATA, 15, 0x10, 0x01 and then the record. With a single length byte, the record may
// have at most 253 bytes.
QByteArray appData(uint16_t a, const QByteArray &record)
{
    QByteArray b;
    b.append(static_cast<char>(dizi::APP_DATA));
    b.append(static_cast<char>(record.size() + 2));
    b.append(static_cast<char>(a >> 8));
    b.append(static_cast<char>(a & 0xFF));
    return b + record;
}

QByteArray hexBody(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Each input is one byte followed by the framed bytes. That first byte is added outside frames(),
// so it is neither framed nor escaped.
void linkSeeds()
{
    const uint32_t now = static_cast<uint32_t>(fuzz::fixedNow().toSecsSinceEpoch());
    QList<QByteArray> live;
    // The times run from now - 3 to now, one second apart, with the two samplers alternating
    // within each second.
    for (int i = 0; i < 4; ++i) {
        live << appData(0x1001, encodeDspRecord(now - 3 + i, 55.2 + i, 50.1, 80.4, 1, 0, 2));
        live << appData(0x1002, encodeDspRecord(now - 3 + i, 61.0, 58.5, 92.3));
    }
    seed("link", "live_two_samplers", QByteArray(1, '\0') + frames(live));

    // A step of two seconds leaves every other second without a record: the six run from 86500 to
    // 86490 seconds before now. One more from address 0x0000, an hour old, follows them.
    QList<QByteArray> history;
    for (int i = 0; i < 6; ++i)
        history << appData(0x1001, encodeDspRecord(now - 86400 - 100 + 2 * i, 48.0 + i, 45.0, 70.0));
    history << appData(0x0000, encodeDspRecord(now - 3600, 47.5, 46.0, 71.0));
    seed("link", "history_with_gaps", QByteArray(1, '\3') + frames(history));

    // The controller answers a discovery, the time, a ping; a sampler its
    // calibration values; one frame with escaped bytes; an unknown device.
    QList<QByteArray> replies;
    // The first five bodies are written out whole, with their own lengths. The two through appData
    // get length and address computed, so only the record part may be changed freely there.
    replies << hexBody("810000000013A2004012345601") << hexBody("8700") + QByteArray::fromHex("6A0A1B2C")
            << hexBody("88000000") << hexBody("86000100")
            << hexBody("0D000010F8E9FF6801") + QByteArray::fromHex("3D02")
            << appData(0x7777, encodeDspRecord(now, 70.0, 65.0, 99.0))
            << appData(0x1002, QByteArray::fromHex("BD0000C0C3C4C55128"));
    seed("link", "controller_replies", QByteArray(1, '\1') + frames(replies));
}

// The names and the location hold an umlaut, an ampersand, angle brackets and quotes, which the
// XML has to carry. hall is bound to the address of cc: in three_devices that row is present, in
// one_sampler the reference leads to no row.
void deviceFileSeeds()
{
    QList<DeviceFile::Row> none;
    seed("devicefile", "empty", DeviceFile::serialize(none));
    DeviceFile::Row cc;
    cc.name = QStringLiteral("Controller");
    cc.type = 2;
    cc.longAddress = 0x0013A20040123456LL;
    DeviceFile::Row hall;
    hall.name = QStringLiteral("Halle Süd");
    hall.location = QStringLiteral("Dach & Hof <Ost>");
    hall.shortAddress = 0x1001;
    hall.type = 1;
    hall.isBinded = true;
    hall.longAddress = 0x0013A20040123457LL;
    hall.bindedTo = 0x0013A20040123456LL;
    hall.alarmLow = 60;
    hall.alarmHigh = 85;
    hall.alarmHighCount = 3;
    hall.alarmEmail = QStringLiteral("noise@example.org");
    DeviceFile::Row meter;
    meter.name = QStringLiteral("Mirelo \"A\"");
    meter.type = 4;
    meter.shortAddress = 0xFF03;
    meter.longAddress = -42;
    seed("devicefile", "one_sampler", DeviceFile::serialize({hall}));
    seed("devicefile", "three_devices", DeviceFile::serialize({cc, hall, meter}));
}

// A file written by the INI writer, key by key.
QByteArray iniFile(const QList<std::array<const char *, 3>> &entries)
{
    const QString path = fuzz::environment().dataFolder + QStringLiteral("seed.ini");
    // Every call uses the same path, and each writeString adds to what the file holds. Without the
    // removal, keys of an earlier call could end up in the next seed.
    QFile::remove(path);
    const IniFile ini(path);
    for (const auto &e : entries)
        ini.writeString(QString::fromUtf8(e[0]), QString::fromUtf8(e[1]), QString::fromUtf8(e[2]));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// FuzzedDataProvider takes strings from the front (each ended by a
// backslash and one more character) and numbers from the back.
QByteArray providerString(const QByteArray &s)
{
    // A backslash of the text itself is doubled so that it does not end the string: a\b is written
    // as a\\b\; and read back as a\b. The text must stay shorter than the limit the target passes
    // (24 for the language name in the translate target); at the limit the reader stops before the
    // terminator, which then falls into the next field.
    QByteArray out = s;
    out.replace("\\", "\\\\");
    return out + "\\;";
}

// Each input is a provider string, then the INI file, then one byte. The byte stands last because
// the provider reads numbers from the back.
void iniSeeds()
{
    const QByteArray config = iniFile({{{"Communication", "ComPort", "3"}},
                                       {{"Communication", "ServerPort", "6001"}},
                                       {{"Settings", "ShowDecimal", "1"}},
                                       {{"Language", "|lang|", "English"}},
                                       {{"Mail", "Server", "smtp.example.org"}}});
    seed("inifile", "config_existing_key", providerString("7") + config + QByteArray(1, '\0'));
    seed("inifile", "config_new_key", providerString("a value; with = signs") + config + QByteArray(1, '\4'));
    seed("inifile", "config_new_section", providerString("0x1F") + config + QByteArray(1, '\2'));
    // FF FE marks UTF-16 in little-endian order. The code units are copied as they lie in memory,
    // which fits the mark on a little-endian machine; the size is doubled because QString counts
    // 16-bit units.
    QByteArray utf16("\xFF\xFE", 2);
    const QString text = QString::fromUtf8(iniFile({{{"Colours", "Farbe", "grün"}}, {{"Colours", "Two", "2"}}}));
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    seed("inifile", "utf16_file", providerString("blau") + utf16 + QByteArray(1, '\3'));
}

// The fields must keep the order in which the target reads them: language name, section, keyed
// text, and the language file as the unterminated rest. menu_item writes the section in another
// case than the file does.
void translateSeeds()
{
    const QByteArray language = iniFile({{{"MainDialog", "|S3|", "Too many unknown devices: discovering"}},
                                         {{"MainDialog", "|M10|", "&File"}},
                                         {{"TConfigForm", "|C1|", "Name"}}});
    seed("translate", "main_dialog", providerString("English") + providerString("MainDialog")
                                         + providerString("|S3|Unknown devices") + language);
    seed("translate", "menu_item", providerString("English") + providerString("mainDIALOG")
                                       + providerString("|M10|&File") + language);
    seed("translate", "other_language", providerString("Deutsch") + providerString("TConfigForm")
                                            + providerString("|C1|Name") + language);
}

void mireloSeeds()
{
    const uint32_t now = static_cast<uint32_t>(fuzz::fixedNow().toSecsSinceEpoch());
    QByteArray stream;
    for (int i = 0; i < 5; ++i)
        stream += encodeDspRecord(now + i, 52.3 + i, 50.0, 81.7, 1, 1, 1);
    seed("mirelo", "five_records", stream);
    // The 0xDC inside the junk takes the place of the real start. At 13 bytes the leading 00 is
    // dropped; one byte later DC 61 D4 and the first ten bytes of the encoded record count as a
    // record. Its last three bytes and the five 0xDC then stay in the buffer, eight in all.
    seed("mirelo", "junk_before_record",
         QByteArray::fromHex("00DC61D4") + encodeDspRecord(now, 99.9, 10.0, 120.0, 3, 3, 3) + QByteArray(5, '\xDC'));
}

void mapLineSeeds()
{
    const QDateTime t = fuzz::fixedNow();
    const qint64 a = 0x0013A20040123457LL;
    QByteArray live = "Kelvora 1.0.0.0\r\n";
    live += TcpDataServer::dataLine(false, 63.4f, 88.1f, a, t);
    live += TcpDataServer::dataLine(false, 40.0f, 70.0f, a, t.addSecs(1));
    live += TcpDataServer::dataLine(true, 55.5f, 77.7f, a, t.addSecs(-86400));
    // The target cuts the stream into pieces of 1 + first byte % 64 bytes: 7 gives pieces of 8
    // bytes, and the 0 of the seed below gives single bytes.
    seed("mapline", "greeting_and_data", QByteArray(1, '\x07') + live);
    QByteArray noconn = "NOCONN;" + dateTimeText(t).toLatin1() + ";CC\r\n";
    noconn += "NOCONN;" + dateTimeText(QDateTime(t.date(), QTime(0, 0))).toLatin1() + ";AS;"
              + FormatLongAddress(a).toLatin1() + ";\r\n";
    // The cut takes off the line end, so these 20 bytes stay in the splitter as a partial line and
    // never become a piece.
    noconn += TcpDataServer::dataLine(false, 70.2f, 90.0f, a, t).left(20);
    seed("mapline", "noconn_and_partial", QByteArray(1, '\x00') + noconn);
}

void journalSeeds()
{
    const QDate day = fuzz::fixedNow().date();
    // Builds one encoded entry; the other levels follow from laeq, so 55 gives a Level2 of 52 and
    // an LCpeak of 75. second counts from midnight: 36000 is 10:00:00, the time of the fixed
    // clock.
    auto entry = [](qint64 a, QDate d, int second, float laeq) {
        SampleJournal::Entry e;
        e.longAddress = a;
        e.day = d;
        e.second = second;
        e.record.LAeq = laeq;
        e.record.Level2 = laeq - 3;
        e.record.LCpeak = laeq + 20;
        e.record.Mode = 1;
        e.record.Range = 2;
        return SampleJournal::encodeEntry(e);
    };
    QByteArray j = SampleJournal::header();
    for (int i = 0; i < 3; ++i)
        j += entry(0x0013A20040123457LL, day, 36000 + i, 55.0f + i);
    seed("journal", "three_seconds", j);
    // The first second of one day and the last second (86399) of the day before, for two devices.
    // The seed then ends in an entry cut to 20 bytes.
    QByteArray two = SampleJournal::header() + entry(1, day, 0, 45.0f) + entry(2, day.addDays(-1), 86399, 99.5f);
    seed("journal", "two_days_torn_end", two + entry(1, day, 1, 46.0f).left(20));
    QByteArray damaged = SampleJournal::header() + entry(7, day, 5, 60.0f);
    // One bit is flipped and the length stays the same, so the entries after it keep their
    // positions. The last entry repeats second 5 of the same device with another level.
    QByteArray bad = entry(7, day, 6, 61.0f);
    bad[17] = static_cast<char>(bad[17] ^ 0x40);
    seed("journal", "damaged_middle", damaged + bad + entry(7, day, 7, 62.0f) + entry(7, day, 5, 63.0f));
    seed("journal", "header_only", SampleJournal::header());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    // Has to run before the seeds: it sets the time zone to UTC, and fixedNow() gives a local
    // time. Otherwise the seconds in the records would depend on the machine's zone.
    fuzz::environment();
    linkSeeds();
    deviceFileSeeds();
    iniSeeds();
    translateSeeds();
    mireloSeeds();
    mapLineSeeds();
    journalSeeds();
    return 0;
}
