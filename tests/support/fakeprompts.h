/*
 * Takes the user's place: prompts are noted in lists and answered at once with the preset answer,
 * so the code under test never waits for a dialog.
 */
#pragma once

#include "base/userprompts.h"

#include <QStringList>

#include <functional>

namespace kelvora::test {

// Records what the core would have asked the user.
class FakePrompts : public UserPrompts
{
public:
    QStringList infos;
    QStringList questions;
    QList<qint64> configShown;
    bool dialogVisible = false;
    bool answer = true;
    std::function<void(qint64)> onConfig;

    void information(const QString &text) override { infos << text; }
    bool question(const QString &text, const QString &caption) override
    {
        questions << caption + QStringLiteral(": ") + text;
        return answer;
    }
    bool deviceDialogVisible() const override { return dialogVisible; }
    void showConfigDialog(qint64 preselect) override
    {
        configShown << preselect;
        // Called after the entry is noted, so the callback can already find it; calling an empty
        // std::function would throw.
        if (onConfig)
            onConfig(preselect);
    }
};

} // namespace kelvora::test
