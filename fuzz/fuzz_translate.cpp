// The language-file lookup: the language name from the configuration, the
// language file it leads to, and a keyed text looked up in a section. The
// input is the language name, the section, the keyed text and the language
// file. Checked: the language file always lies in the language folder; a
// text without a key comes back unchanged; a key runs from bar to bar.

#include "fuzzcommon.h"

#include "base/ttranslate.h"

#include <QFileInfo>

#include <fuzzer/FuzzedDataProvider.h>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AppEnvironment &env = fuzz::environment();
    static const QString languageFolder = QFileInfo(env.dataFolder + QStringLiteral("language")).absoluteFilePath();
    QDir().mkpath(languageFolder);

    FuzzedDataProvider in(data, size);
    const std::string name = in.ConsumeRandomLengthString(24);
    const QString section = QString::fromUtf8(in.ConsumeRandomLengthString(32));
    const QString keyedText = QString::fromUtf8(in.ConsumeRandomLengthString(64));
    const std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();

    fuzz::writeFile(env.configPath(), QByteArray("[Language]\r\n|lang|=") + QByteArray::fromStdString(name) + "\r\n");
    const TTranslate tr(env);
    const QFileInfo file(tr.languageFile());
    FUZZ_CHECK(file.absolutePath() == languageFolder);
    FUZZ_CHECK(file.fileName().startsWith(QLatin1String("Kelvora_")));
    fuzz::writeFile(tr.languageFile(),
                    QByteArray(reinterpret_cast<const char *>(rest.data()), static_cast<qsizetype>(rest.size())));

    const QString key = TTranslate::keyOf(keyedText);
    const QString text = tr.Lookup(section, keyedText);
    if (key.isEmpty()) {
        FUZZ_CHECK(!keyedText.contains(QLatin1Char('|')));
        FUZZ_CHECK(text == keyedText);
    } else {
        FUZZ_CHECK(key.startsWith(QLatin1Char('|')) && key.endsWith(QLatin1Char('|')));
        FUZZ_CHECK(keyedText.contains(key));
    }
    QFile::remove(tr.languageFile());
    return 0;
}
