#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/Geometry.h"

#include <source_location>
#include <string>

// A stage that follows the display its device's "DisplayID" names: the
// display's record in the system information's display list, and every
// change to it.
class CDisplayFollowingFilter : public CDataFilter {
public:
    using CDataFilter::CDataFilter;

protected:
    // For a new "DisplayID" value: stops following the display followed so
    // far; when the identifier names a direct child of the display list,
    // display_O gets its record, onChange_I is subscribed to it (and called
    // at once) and the result is true. An empty identifier changes nothing.
    template <class Stage>
    bool FollowDisplay(COrvGeneric* idNode_I, SDisplayInfo& display_O, uint16_t (Stage::*onChange_I)(COrvGeneric*),
                       std::source_location where_I = std::source_location::current())
    {
        const auto id = ExpectedValue<std::string>(idNode_I, "pDisplayID", where_I);
        if (!id || id->empty()) {
            return false;
        }
        if (!mDisplayPath.empty()) {
            UnsubscribeFrom(mDisplayPath);
            mDisplayPath.clear();
        }
        // A display is a direct child of the display list: an identifier is
        // no path.
        if (id->find('/') != std::string::npos) {
            return false;
        }
        const std::string path = kDisplayListPath + *id;
        auto display = PeekValue<SDisplayInfo>(RequestDataX(path));
        if (!display) {
            return false;
        }
        display_O = *display;
        mDisplayPath = path;
        SubscribeTo(mDisplayPath, onChange_I);
        return true;
    }

    // The path of the display followed; empty when none is.
    const std::string& DisplayPath() const { return mDisplayPath; }
    // Forgets the path without withdrawing the subscription.
    void ForgetDisplayPath() { mDisplayPath.clear(); }

private:
    static constexpr const char* kDisplayListPath = "this/../../../../../SystemInfo/DisplayList/";

    std::string mDisplayPath;
};
