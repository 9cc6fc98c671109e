// The INI reader and writer. The input is a selector byte, a value and the
// file. One key is written (an existing key the selector picks, a new key in
// an existing section, or a key in a new section) and the file read again:
// that key reads as the value written, and the other keys read as before
// (those where a write changes the file, and the file's first and last).

#include "fuzzcommon.h"

#include "base/inifile.h"
#include "base/textdecode.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <utility>

using namespace kelvora;

namespace {

using Key = std::pair<QString, QString>; // section, key

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The keys of the file that sit in a section, as a plain reading of the
// format finds them: "[section]" lines, and "key=value" lines that are no
// comments.
QList<Key> keysOf(const QByteArray &bytes)
{
    QString text = decodeText(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QList<Key> keys;
    QString section;
    bool inSection = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            if (!name.isNull()) {
                section = name;
                inSection = true;
                continue;
            }
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0 || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        // The program's keys are names: one that starts like a section
        // header ("[a" written as "[a=b]") is none it could write.
        const QString key = line.left(eq).trimmed();
        if (!key.isEmpty() && !key.startsWith(QLatin1Char('[')))
            keys << Key{section, key};
        if (keys.size() >= 64)
            break;
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzz::environment().dataFolder + QStringLiteral("fuzz.ini");
    FuzzedDataProvider in(data, size);
    const uint8_t selector = in.ConsumeIntegral<uint8_t>();
    const QString value = QString::fromUtf8(in.ConsumeRandomLengthString(64));
    const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
    const QByteArray file(reinterpret_cast<const char *>(rest.data()), static_cast<qsizetype>(rest.size()));
    fuzz::writeFile(path, file);

    const IniFile ini(path);
    const QList<Key> keys = keysOf(file);
    const qsizetype n = keys.size();
    const qsizetype picked = n > 0 ? (selector / 3) % n : 0;
    Key target;
    switch (n == 0 ? 2 : selector % 3) {
    case 0:
        target = keys[picked];
        break;
    case 1:
        target = Key{keys[picked].first, QStringLiteral("FuzzNewKey")};
        break;
    default:
        target = Key{QStringLiteral("FuzzNewSection"), QStringLiteral("Value")};
        break;
    }

    // Every read opens and parses the file again, so not every key is read
    // back: the keys where a write changes the file (around the key picked,
    // around the end of its section, where a new key goes) and the first
    // and last keys of the file.
    QList<qsizetype> checked;
    auto check = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = qMax<qsizetype>(0, from); i <= qMin(n - 1, to); ++i)
            if (!checked.contains(i))
                checked << i;
    };
    check(0, 1);
    check(n - 2, n - 1);
    check(picked - 3, picked + 3);
    if (n > 0) {
        qsizetype sectionEnd = picked;
        for (qsizetype i = picked + 1; i < n && same(keys[i].first, keys[picked].first); ++i)
            sectionEnd = i;
        check(sectionEnd - 1, sectionEnd + 1);
    }

    const QString missing = QStringLiteral("\x01missing");
    QList<QString> before;
    for (qsizetype i : std::as_const(checked))
        before << ini.readString(keys[i].first, keys[i].second, missing);

    QString expected = value;
    expected.replace(QLatin1Char('\r'), QLatin1Char(' '));
    expected.replace(QLatin1Char('\n'), QLatin1Char(' '));
    expected = expected.trimmed();

    FUZZ_CHECK(ini.writeString(target.first, target.second, value));
    FUZZ_CHECK(ini.readString(target.first, target.second, missing) == expected);
    for (qsizetype c = 0; c < checked.size(); ++c) {
        const Key &k = keys[checked[c]];
        if (same(k.first, target.first) && same(k.second, target.second))
            continue;
        FUZZ_CHECK(ini.readString(k.first, k.second, missing) == before[c]);
    }
    return 0;
}
