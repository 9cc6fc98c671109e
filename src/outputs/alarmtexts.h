#pragma once

#include <QString>

namespace kelvora {

class AppEnvironment;

// The texts of the alarm list, its acknowledgement and the escalation mail
// live in the language file's "Alarms" section; where the user's language
// file predates a key, the English text given here is used.
QString alarmText(const AppEnvironment &env, const char *key, const char *english);

} // namespace kelvora
