#pragma once

#include "Common/Commands/Keystroke.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

class CHelperThread;

// The keystroke manager of this platform: macOS virtual key codes and
// entity names, key strokes written in the raw-key form, the system key
// strokes of a few commands.
class CMacKeystrokeManager : public CKeystrokeManager {
public:
    struct EntityToKeycodeStruct {
        const char* entity;
        uint8_t keyCode;
    };

    // One list waiting for the playback thread.
    struct SKeystrokeQueueElement {
        SKeystrokeList mKeystrokes;
        EKeystrokePostStyle mStyle = eKeystrokePostStroke;
    };
    // Lists of up to this many key strokes, this many at once, queue with
    // no allocation, also while the thread still plays an earlier list.
    static constexpr size_t kSpareLists = 8;
    static constexpr size_t kSpareKeystrokes = 4;

    CMacKeystrokeManager();
    // The maker behind CKeystrokeManager::SharedInstance.
    static std::unique_ptr<CKeystrokeManager> New();
    ~CMacKeystrokeManager() override;

    std::string EncodeKeystroke(const SKeystroke& keystroke) override;
    EModifier DecodeModifierString(const std::string& text) override;
    EModifier EModifierFromLegacyEModifiersType(EModifiersType legacy) override;
    std::string DefaultKEStringForKey(EDefaultKeyID key) override;
    // Queues the list for the playback thread, which plays lists one at a
    // time in the order they came. Without a playback thread the list is
    // reported and dropped, never kept waiting for ever.
    void SendKeystrokes(const SKeystrokeList& keystrokes, EKeystrokePostStyle style) override;
    SKeystroke DecodeKeystrokeEntity(const std::string& text, KeyboardLayoutRef layout) override;
    std::string EncodeModifiers(unsigned modifiers) override;
    std::string EncodeKeyCode(unsigned keyCode, KeyboardLayoutRef layout) override;
    SKeystroke KeystrokeForCommand(ECommandType type) override;
    // From macOS 10.12 the keys that the system gives its own meaning (F11,
    // F12, the left and right arrows) are posted with fn.
    virtual void AddFnKeyForMacOS(SKeystroke& keystroke);

    // The raw-key entity "&vk=…:cc=…:kb=…;", read by hand: a field that is
    // missing, too long or not hexadecimal keeps the empty key stroke's value,
    // and a character that is no Unicode scalar value is dropped.
    static SKeystroke DecodeRawKeyEntity(const std::string& text);

    // Holds back the playback thread's wake-ups for a while; lists queued
    // meanwhile wait, none is lost.
    void PauseThread(double seconds);
    bool HasPlaybackThread() const { return mKeystrokeThread != nullptr; }

private:
    static void PlayKeystrokeThread(void* self);
    void PlayKeystrokes(const SKeystrokeQueueElement& element);
    // Presses or releases the mouse buttons a key stroke's modifiers name.
    static void PostClicks(EModifier modifiers, bool press);

    // Guarded by the playback thread's mutex.
    bool mRunning = true;
    bool mPaused = false;
    // Lists handed over at virtual time and not taken yet: the thread that
    // takes one owes the clock a settle (see plat::HandsOverWork).
    int mHandedOver = 0;
    // The thread is in a list (playing, or paused between its keys).
    bool mPlaying = false;
    std::list<SKeystrokeQueueElement> mQueue;
    // Elements played, kept with their lists' room for the next ones.
    std::list<SKeystrokeQueueElement> mSpare;
    // What the last style-1 list left down; written by the playback thread,
    // read after it has ended.
    std::optional<SKeystroke> mHeld;
    std::unique_ptr<CHelperThread> mKeystrokeThread;
    // The same thread, as the thread itself finds it: kept while it is
    // joined, when the owning pointer is already empty.
    CHelperThread* mPlaybackThread = nullptr;
};
