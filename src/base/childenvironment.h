#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace kelvora {

// The environment a program Kelvora starts (the noise map) runs with: this
// process's own, without the secrets Kelvora takes from its environment. A
// child needs none of them, and a child's environment is readable by more
// than the child (its crash reports, /proc to the same user, what it starts
// itself).
namespace childenv {

// The variables that carry secrets: the mail server's password, the MQTT
// broker's password and the web page's token.
QStringList secretVariables();
// Whether a variable of this name is kept from child processes: the ones
// above, and any KELVORA_ variable whose name says it holds a password, a
// token or a secret.
bool isSecret(const QString &name);
// The system environment without those variables.
QProcessEnvironment forChild();

} // namespace childenv

} // namespace kelvora
