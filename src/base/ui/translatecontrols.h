#pragma once

#include <QString>

class QWidget;

namespace kelvora {

class TTranslate;

// Replaces the text of each push button, check box, label, group box and
// combo box edit text inside the container (depth first, in child order) by
// its lookup in the given section. Radio buttons, edit fields, list boxes
// and images keep their texts.
void TranslateControls(const TTranslate &tr, const QString &section, QWidget *container);

} // namespace kelvora
