#pragma once

// A keystroke manager that records key-stroke lists in place of playing
// them, installed as the shared instance for the life of the object, so that
// tests see what was sent at once and in order.

#include "Mac/Common/MacKeystrokeManager.h"

#include <memory>
#include <string>
#include <vector>

namespace orveltest {

class MacKeystrokeRecorder : public CMacKeystrokeManager {
public:
    // "<style> <key> <key> ..." per list, keys in their encoded form.
    static std::vector<std::string>& Sent()
    {
        static std::vector<std::string> sent;
        return sent;
    }
    void SendKeystrokes(const SKeystrokeList& keystrokes, EKeystrokePostStyle style) override
    {
        std::string line = std::to_string(style);
        for (const SKeystroke& keystroke : keystrokes) {
            line += " " + EncodeKeystroke(keystroke);
        }
        Sent().push_back(line);
    }
};

class ScopedMacKeystrokeRecorder {
public:
    ScopedMacKeystrokeRecorder() : mPrevious(CKeystrokeManager::PlatformSeam::Get())
    {
        CKeystrokeManager::PlatformSeam::Install(
            []() -> std::unique_ptr<CKeystrokeManager> { return std::make_unique<MacKeystrokeRecorder>(); });
        CKeystrokeManager::DisposeInstance();
        MacKeystrokeRecorder::Sent().clear();
    }
    ~ScopedMacKeystrokeRecorder()
    {
        CKeystrokeManager::DisposeInstance();
        CKeystrokeManager::PlatformSeam::Install(mPrevious);
        MacKeystrokeRecorder::Sent().clear();
    }
    ScopedMacKeystrokeRecorder(const ScopedMacKeystrokeRecorder&) = delete;
    ScopedMacKeystrokeRecorder& operator=(const ScopedMacKeystrokeRecorder&) = delete;

    std::vector<std::string>& Sent() { return MacKeystrokeRecorder::Sent(); }
    // The line a single key sent with `style` gives.
    static std::string Line(const SKeystroke& keystroke, EKeystrokePostStyle style)
    {
        return std::to_string(style) + " " + CKeystrokeManager::SharedInstance()->EncodeKeystroke(keystroke);
    }

private:
    std::unique_ptr<CKeystrokeManager> (*mPrevious)();
};

} // namespace orveltest
