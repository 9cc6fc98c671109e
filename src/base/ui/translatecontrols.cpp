/*
 * Walks a widget tree and replaces the shown texts in place by their lookups in one section. The
 * text a widget shows at that moment is the lookup key, so a second pass over the same widgets
 * looks up the results of the first.
 */
#include "base/ui/translatecontrols.h"

#include "base/ttranslate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace kelvora {

void TranslateControls(const TTranslate &tr, const QString &section, QWidget *container)
{
    if (!container)
        return;
    const QObjectList children = container->children();
    for (QObject *obj : children) {
        auto *w = qobject_cast<QWidget *>(obj);
        // Layouts and other children that are not widgets give null here.
        if (!w || w->isWindow())
            continue; // dialogs owned by a window translate themselves
        // Containers first, so a group box's children are done before its title.
        if (!qobject_cast<QComboBox *>(w))
            TranslateControls(tr, section, w);

        if (auto *b = qobject_cast<QPushButton *>(w))
            b->setText(tr.Lookup(section, b->text()));
        else if (auto *c = qobject_cast<QCheckBox *>(w))
            c->setText(tr.Lookup(section, c->text()));
        else if (qobject_cast<QRadioButton *>(w))
            continue;
        else if (auto *l = qobject_cast<QLabel *>(w)) {
            // An empty label stays empty and is not looked up.
            if (!l->text().isEmpty())
                l->setText(tr.Lookup(section, l->text()));
        } else if (auto *g = qobject_cast<QGroupBox *>(w))
            g->setTitle(tr.Lookup(section, g->title()));
        else if (auto *cb = qobject_cast<QComboBox *>(w)) {
            // An editable box gets only its edit text replaced. Otherwise just the current item is
            // renamed and the other items keep their texts; with no current item (index -1) the
            // placeholder is looked up instead.
            if (cb->isEditable() && cb->lineEdit())
                cb->lineEdit()->setText(tr.Lookup(section, cb->lineEdit()->text()));
            else if (cb->currentIndex() >= 0)
                cb->setItemText(cb->currentIndex(), tr.Lookup(section, cb->currentText()));
            else
                cb->setPlaceholderText(tr.Lookup(section, cb->placeholderText()));
        }
    }
}

} // namespace kelvora
