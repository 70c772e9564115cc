#pragma once

// A per-application gesture table set by the test in place of the gesture
// file, installed as the shared instance for the life of the object; and
// helpers to make commands.

#include "Common/Commands/ApplicationGestures.h"

#include <memory>
#include <string>
#include <vector>

namespace orveltest {

class AppGestureTable : public CApplicationGestures {
public:
    struct Shared {
        SAppCommands set;
        // Every gesture looked up, in order.
        std::vector<EAppGesture> lookups;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }

    std::string GetAppGesturesXMLPath() override { return std::string(); }
    std::string GetOEMDefaultsPath() override { return std::string(); }
    const SAppCommands& GetAppCommandsForCurrentApplication() override { return State().set; }
    CAppGestureCommand GetCommandForCurrentApplication(EAppGesture gesture, bool alt) override
    {
        State().lookups.push_back(gesture);
        return CApplicationGestures::GetCommandForCurrentApplication(gesture, alt);
    }
};

class ScopedAppGestureTable {
public:
    ScopedAppGestureTable() : mPrevious(CApplicationGestures::PlatformSeam::Get())
    {
        CApplicationGestures::PlatformSeam::Install(
            []() -> std::unique_ptr<CApplicationGestures> { return std::make_unique<AppGestureTable>(); });
        CApplicationGestures::DisposeInstance();
        AppGestureTable::State() = {};
    }
    ~ScopedAppGestureTable()
    {
        CApplicationGestures::DisposeInstance();
        CApplicationGestures::PlatformSeam::Install(mPrevious);
        AppGestureTable::State() = {};
    }
    ScopedAppGestureTable(const ScopedAppGestureTable&) = delete;
    ScopedAppGestureTable& operator=(const ScopedAppGestureTable&) = delete;

    // The command for the gesture (in the Alt set when `alt`).
    void Set(const CAppGestureCommand& command, bool alt = false)
    {
        auto& map = alt ? AppGestureTable::State().set.mAltCommands : AppGestureTable::State().set.mCommands;
        map[command.Gesture()] = command;
    }
    std::vector<CApplicationGestures::EAppGesture>& Lookups() { return AppGestureTable::State().lookups; }

private:
    std::unique_ptr<CApplicationGestures> (*mPrevious)();
};

// A command of any method but the key stroke.
inline CAppGestureCommand MakeCommand(CApplicationGestures::EAppGesture gesture, EGestureMethod method,
                                      double amount, EModifier modifiers = eModifierNone,
                                      ECommandType mouseCommand = ENone)
{
    CAppGestureCommand command;
    command.SetGesture(gesture);
    command.SetMethod(method, modifiers, mouseCommand);
    command.SetAmount(amount);
    return command;
}

inline CAppGestureCommand MakeKeystrokeCommand(CApplicationGestures::EAppGesture gesture, const SKeystroke& keystroke,
                                               double amount)
{
    CAppGestureCommand command;
    command.SetGesture(gesture);
    command.SetKeystroke(keystroke);
    command.SetAmount(amount);
    return command;
}

} // namespace orveltest
