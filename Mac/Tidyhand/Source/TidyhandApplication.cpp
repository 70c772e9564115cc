#include "Mac/Tidyhand/Source/TidyhandApplication.h"

#include "Mac/Tidyhand/Source/AppDelegate.h"
#include "Platform/RunLoop.h"

#include <cstdio>

int RunWindowMode(const std::vector<std::string>& arguments)
{
    AppDelegate& delegate = *AppDelegate::sharedInstance();
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // This system has no way to click the window (it draws to snapshots
    // only), so the window mode shows its window once and quits.
    std::fprintf(stderr, "tidyhand: no window system here; use -b -p PATH, -r -p PATH or -x\n");
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    delegate.applicationWillTerminate();
    AppDelegate::disposeInstance();
    return 0;
}
