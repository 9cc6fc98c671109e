/*
 * Translates alarm texts, taking a lookup that hands back the key itself as a sign of no entry.
 */
#include "outputs/alarmtexts.h"

#include "base/ttranslate.h"

namespace kelvora {

QString alarmText(const AppEnvironment &env, const char *key, const char *english)
{
    const QString k = QLatin1String(key);
    const QString t = TTranslate(env).Lookup(QStringLiteral("Alarms"), k);
    return t == k ? QString::fromUtf8(english) : t;
}

} // namespace kelvora
