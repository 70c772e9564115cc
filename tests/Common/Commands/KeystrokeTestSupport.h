/*
 * Stands in for the platform keystroke manager in tests. RecordingKeystrokeManager understands a
 * few entities, found by substring or exact match, and appends each SendKeystrokes call to `sent`
 * instead of playing it. ScopedRecordingKeystrokeManager swaps the platform seam's factory so that
 * SharedInstance builds the recorder. It disposes the shared instance both on entry and on exit,
 * so the next SharedInstance call is built by whichever factory is installed at that moment.
 * Manager is only meaningful while the scope object lives.
 */
#pragma once

#include "Common/Commands/Keystroke.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orveltest {

// The portable manager with a small vocabulary of its own ("&shift;",
// "&command;", "&control;", "&tab;" = key 0x30) that records what it is asked
// to play.
class RecordingKeystrokeManager : public CKeystrokeManager {
public:
    // One recorded SendKeystrokes call; the defaulted equality lets a test compare the whole
    // `sent` vector against an expected list.
    struct Sent {
        SKeystrokeList keystrokes;
        EKeystrokePostStyle style;
        bool operator==(const Sent&) const = default;
    };

    RecordingKeystrokeManager() = default;

    // Uses a substring search, so "&shift;&control;" yields both flags. Text containing none of
    // the three entities gives eModifierNone.
    EModifier DecodeModifierString(const std::string& text) override
    {
        EModifier result = eModifierNone;
        if (text.find("&shift;") != std::string::npos) {
            result |= eModifierShift;
        }
        if (text.find("&command;") != std::string::npos) {
            result |= eModifierCommand;
        }
        if (text.find("&control;") != std::string::npos) {
            result |= eModifierControl;
        }
        return result;
    }
    // "&tab;" becomes virtual key 0x30 with no character. Any other text not starting with '&'
    // becomes a character keystroke from its first byte only, so "ab" gives 'a'. Empty text and
    // unknown entities give a default SKeystroke.
    SKeystroke DecodeKeystrokeEntity(const std::string& text, KeyboardLayoutRef layout) override
    {
        if (text == "&tab;") {
            return SKeystroke(eModifierNone, 0, 0x30, layout);
        }
        if (!text.empty() && text[0] != '&') {
            return SKeystroke(eModifierNone, static_cast<unsigned char>(text[0]), kNoVirtualKeyCode, layout);
        }
        return SKeystroke();
    }
    // Flags are written in the fixed order shift, command, control, so shift|control encodes as
    // "<S><^>".
    std::string EncodeModifiers(unsigned modifiers) override
    {
        std::string text;
        if (modifiers & eModifierShift) {
            text += "<S>";
        }
        if (modifiers & eModifierCommand) {
            text += "<C>";
        }
        if (modifiers & eModifierControl) {
            text += "<^>";
        }
        return text;
    }
    // Only key 0x30 has text; every other key code encodes as an empty string.
    std::string EncodeKeyCode(unsigned keyCode, KeyboardLayoutRef) override
    {
        return keyCode == 0x30 ? "<tab>" : "";
    }
    std::string DefaultKEStringForKey(EDefaultKeyID) override { return std::string(); }
    void SendKeystrokes(const SKeystrokeList& keystrokes, EKeystrokePostStyle style) override
    {
        sent.push_back({keystrokes, style});
    }
    // Only EShowDesktop has a keystroke (virtual key 0x67); every other type gets a default
    // SKeystroke.
    SKeystroke KeystrokeForCommand(ECommandType type) override
    {
        return type == EShowDesktop ? SKeystroke(eModifierNone, 0, 0x67, 0) : SKeystroke();
    }

    std::vector<Sent> sent;
};

// Makes SharedInstance create a RecordingKeystrokeManager for the life of
// the object.
class ScopedRecordingKeystrokeManager {
public:
    // The previous factory is read before anything is replaced. Disposing first drops any shared
    // instance the old factory already built, so the next SharedInstance call goes through the
    // recorder's factory.
    ScopedRecordingKeystrokeManager() : mPrevious(CKeystrokeManager::PlatformSeam::Get())
    {
        CKeystrokeManager::DisposeInstance();
        CKeystrokeManager::PlatformSeam::Install(
            []() -> std::unique_ptr<CKeystrokeManager> { return std::make_unique<RecordingKeystrokeManager>(); });
    }
    ~ScopedRecordingKeystrokeManager()
    {
        // Disposing before restoring keeps the recorder from being served after the scope ends.
        CKeystrokeManager::DisposeInstance();
        CKeystrokeManager::PlatformSeam::Install(mPrevious);
    }
    ScopedRecordingKeystrokeManager(const ScopedRecordingKeystrokeManager&) = delete;
    ScopedRecordingKeystrokeManager& operator=(const ScopedRecordingKeystrokeManager&) = delete;

    // The static_cast holds only while this scope's factory built the shared instance; outside the
    // scope the object would not be a RecordingKeystrokeManager.
    RecordingKeystrokeManager& Manager()
    {
        return *static_cast<RecordingKeystrokeManager*>(CKeystrokeManager::SharedInstance());
    }

private:
    // decltype keeps exactly the type the seam hands out, so Install can take it back unchanged.
    decltype(CKeystrokeManager::PlatformSeam::Get()) mPrevious;
};

} // namespace orveltest
