#pragma once

#include "app/maincore.h"
#include "app/promptrouter.h"
#include "app/ui/mainform.h"

namespace kelvora::test {

// The main window as main() builds it: a core that outlives the window, and
// the window answering the core's prompts through the router.
struct MainWindowRig
{
    PromptRouter router;
    MainCore core;
    TMainForm form;

    explicit MainWindowRig(const AppEnvironment &env, FtdiLayer *ftdi = nullptr)
        : core(env, router, ftdi), form(core)
    {
        router.setTarget(&form);
    }
    ~MainWindowRig() { router.setTarget(nullptr); }
    MainWindowRig(const MainWindowRig &) = delete;
    MainWindowRig &operator=(const MainWindowRig &) = delete;
};

} // namespace kelvora::test
