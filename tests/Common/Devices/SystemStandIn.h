#pragma once

// What the driver sets up about the computer before any device starts: the
// OS type and the "SystemInfo" node with its display list. Rigs that build
// devices or machines set up the same.

#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/OrvContainer.h"
#include "tests/Common/Foundation/VariantValue.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tdtest {

using orveltest::Value;

// The OS type the rigs run on unless a test chooses another.
inline constexpr EOSType kRigOSType = eOSX1012;

// Sets the OS type the defaults are chosen for; puts the earlier one back.
class ScopedOSType : private CSystemState {
public:
    explicit ScopedOSType(EOSType type_I) : mPrevious(mOS) { mOS = type_I; }
    ~ScopedOSType() { mOS = mPrevious; }
    static void Set(EOSType type_I) { mOS = type_I; }

private:
    EOSType mPrevious;
};

// The rigs' OS type, as the driver's start sets one, unless the test chose
// one already; puts the earlier one back.
class RigOSType : private CSystemState {
public:
    RigOSType() : mPrevious(mOS)
    {
        if (mOS == eOSUnset) {
            mOS = kRigOSType;
        }
    }
    ~RigOSType() { mOS = mPrevious; }
    RigOSType(const RigOSType&) = delete;
    RigOSType& operator=(const RigOSType&) = delete;

private:
    EOSType mPrevious;
};

// A system-information node whose displays the test arranges.
class CStandInSystemInfo : public CSystemInfo {
public:
    explicit CStandInSystemInfo(COrvObservable* parent_I) : CSystemInfo(parent_I) {}
    uint16_t HandleDisplayChange(COrvGeneric*) override { return 0; }
    uint16_t HandleSettingsChange(COrvGeneric*) override { return 0; }
    uint16_t HandleSavePrefs(COrvGeneric*) override { return 0; }
    void SetSubscriptions() override {}

    // These displays, named in order, as the driver's reconfiguration sets
    // them: one already listed takes its new record in place (whoever follows
    // it hears), a new one is added; one no longer named is unplugged.
    void SetDisplays(const std::vector<std::pair<std::string, SDisplayInfo>>& displays_I)
    {
        for (int i = DisplayList()->GetChildCount() - 1; i >= 0; --i) {
            auto* node = DisplayList()->GetChildT<CDisplayInfoNode>(static_cast<unsigned>(i));
            const bool named = std::any_of(displays_I.begin(), displays_I.end(),
                                           [node](const auto& display) { return display.first == node->GetName(); });
            if (!named) {
                DisplayList()->RemoveChild_(node);
                node->LetSubscribersGo();
                delete node;
            }
        }
        for (const auto& [name, info] : displays_I) {
            if (CDisplayInfoNode* held = Display(name)) {
                held->SetVal(info);
            } else {
                DisplayList()->AddChild(new CDisplayInfoNode(info, DisplayList(), name, EParameterIDDisplayInfo));
            }
        }
    }
    CDisplayInfoNode* Display(const std::string& name_I) const
    {
        return DisplayList()->FindChildT<CDisplayInfoNode>(name_I);
    }
    Value<bool>* PenInProx() const { return FindChildT<Value<bool>>("PenInProx"); }
};

inline SDisplayInfo DisplayOf(int width_I, int height_I, bool primary_I = false, uint32_t orientation_I = 0,
                              const std::string& path_I = std::string())
{
    return SDisplayInfo(path_I, primary_I, EDisplayType{}, static_cast<EDisplayOrientation>(orientation_I),
                        SRect(SPoint(0, 0), width_I, height_I, 0));
}

// Adds the system information under the driver root, holding one primary
// 1920 x 1080 display "1", as the driver's start leaves it on one screen.
inline CStandInSystemInfo* AddSystemInfo(COrvContainer& root_IO)
{
    auto info = std::make_unique<CStandInSystemInfo>(&root_IO);
    CStandInSystemInfo* raw = info.get();
    root_IO.AddChild(info.release());
    raw->SetDisplays({{"1", DisplayOf(1920, 1080, true)}});
    return raw;
}

} // namespace tdtest
