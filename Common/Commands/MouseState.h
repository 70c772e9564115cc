#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// Mouse buttons, and their states as the output road counts them.
enum EButtonNumber : int32_t {
    eButtonNumberLeft = 0,
    eButtonNumberRight = 1,
    eButtonNumberMiddle = 2,
    eButtonNumberFourth = 3,
    eButtonNumberFifth = 4
};

enum EOrvelMouseState : int32_t { eOrvelMouseStateUp = 0, eOrvelMouseStateDown = 1 };

enum EOrvelKeyState : int32_t { eOrvelKeyStateDown = 1, eOrvelKeyStateUp = 2, eOrvelKeyStateDownUp = 3 };

enum EOrvelMouseClickValue : int32_t { eOrvelMouseClickSingle = 1, eOrvelMouseClickDouble = 2 };

// Which mouse buttons are held, by this driver's touch road or by the
// pen-tablet driver: one press counter per button, so that neither driver
// releases a button the other still holds. The main thread and the
// keystroke playback thread both record, one at a time under the lock;
// every pointer move asks, and reads without it.
class CMouseState {
public:
    static constexpr int kButtonCount = 5;

    // Makes the single instance when there is none.
    static void Initialize();
    static CMouseState* SharedInstance();
    // Only when nothing can be using it (tests).
    static void DisposeInstance();

    CMouseState();
    virtual ~CMouseState() = default;
    CMouseState(const CMouseState&) = delete;
    CMouseState& operator=(const CMouseState&) = delete;

    void Init() {}
    // 0 for a button that is not counted.
    int32_t GetLocalButtonDownCount(EButtonNumber button) const;
    bool IsAnyLocalButtonDown() const;
    // Bit n set while button n is held; reads the single instance.
    static uint32_t ButtonStateAsBitmask();
    // Down adds one; up takes one away but never below 0 (an excess up is
    // reported). Buttons that are not counted are ignored. For the
    // pen-tablet driver's reports: an up that leaves nothing holding the
    // button let it go, this driver's posted down with it.
    void RecordLocalButtonState(EButtonNumber button, EOrvelMouseState state);

    // This driver's own button changes, counted with the others, and the
    // record of the buttons it posted down and has not posted up. Each
    // press is its owner's (the device whose chain pressed it, 0 for none
    // in particular), and an up takes a press of its own owner only. Each
    // answers whether the change is to be posted: a down when nothing held
    // the button, an up that leaves nothing holding it. An up with no press
    // of its owner left changes no count; it is posted only when this
    // driver's down of the button is still unanswered and nothing holds it;
    // counted_O says whether it took a press.
    bool RecordOwnPress(EButtonNumber button, uint32_t owner = 0);
    bool RecordOwnRelease(EButtonNumber button, bool& counted_O, uint32_t owner = 0);
    // Takes every press of the owner off the counts, whatever is still to
    // come for it: released_O gets how many each button had. Answers the
    // buttons (bit n for button n) whose posted down now wants its up: an
    // other owner's press still holding a button keeps it down.
    uint32_t ReleaseOwn(uint32_t owner, std::array<int32_t, kButtonCount>& released_O);
    // The same for every owner's presses.
    uint32_t ReleaseAllOwn(std::array<int32_t, kButtonCount>& released_O);

private:
    std::mutex mLock;   // taken by the recorders only
    std::array<std::atomic<int32_t>, kButtonCount> mCounts{};
    // Bit n set while button n's count is above 0: the buttons held, read
    // as one value.
    std::atomic<uint32_t> mHeld{0};
    // Under the lock: this driver's presses by owner and button (owners
    // with a press left only; room for a few kept from the start, so that
    // a click allocates nothing), and the buttons it posted down and not
    // yet up.
    struct SOwnPresses {
        uint32_t owner = 0;
        std::array<int32_t, kButtonCount> presses{};
    };
    std::vector<SOwnPresses> mOwn;
    std::atomic<uint32_t> mPostedDown{0};

    void StoreCount(EButtonNumber button, int32_t count);
    SOwnPresses* PressesOf(uint32_t owner);
    // Takes the entry's presses off the counts (adding them to released_O)
    // and drops the entry.
    void Release(size_t entry, std::array<int32_t, kButtonCount>& released_O);
    // The buttons nothing holds whose posted down is unanswered: each now
    // wants its up, and is taken off the record of downs.
    uint32_t AnswerFreedDowns();
};
