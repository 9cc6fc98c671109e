/*
 * Builds the environment for child processes by copying this process's own and removing each
 * variable that isSecret() matches.
 */
#include "base/childenvironment.h"

namespace kelvora::childenv {

QStringList secretVariables()
{
    return {QStringLiteral("KELVORA_SMTP_PASSWORD"), QStringLiteral("KELVORA_MQTT_PASSWORD"),
            QStringLiteral("KELVORA_WEB_TOKEN")};
}

bool isSecret(const QString &name)
{
    if (secretVariables().contains(name))
        return true;
    // Beyond the listed names, both the prefix and one of the words must occur, in any letter
    // case: kelvora_api_token is held back, API_TOKEN is passed on.
    if (!name.startsWith(QLatin1String("KELVORA_"), Qt::CaseInsensitive))
        return false;
    for (const char *word : {"PASSWORD", "PASSWD", "TOKEN", "SECRET"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

QProcessEnvironment forChild()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing from env does not disturb the loop.
    for (const QString &name : env.keys())
        if (isSecret(name))
            env.remove(name);
    return env;
}

} // namespace kelvora::childenv
