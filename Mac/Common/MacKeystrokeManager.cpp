/*
 * Converts between keystroke text and SKeystroke values, and plays keystroke lists on a helper
 * thread. The text forms are named entities, modifier entities and raw "&vk=…;" fields.
 * SendKeystrokes queues a list under the thread lock, reusing a spare queue element when one is
 * available; PlayKeystrokeThread moves the front element out, plays it without the lock, and
 * returns it to the spares. Virtual-time hooks let a caller wait until its list is played, and
 * PauseThread marks pauses so queueing doesn't wake a paused thread. A key left down by a
 * press-style list is remembered in mHeld and released in the destructor.
 */
#include "Mac/Common/MacKeystrokeManager.h"

#include "Common/Driver/SystemState.h"
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// Looked up first row to last.
constexpr CMacKeystrokeManager::EntityToKeycodeStruct sEntityToKeycodeTable[] = {
    {"&esc;", 0x35},      {"&tab;", 0x30},      {"&space;", 0x31},    {"&backspace;", 0x33},
    {"&enter;", 0x24},    {"&help;", 0x72},     {"&delete;", 0x75},   {"&home;", 0x73},
    {"&end;", 0x77},      {"&pageup;", 0x74},   {"&pagedown;", 0x79}, {"&up;", 0x7E},
    {"&down;", 0x7D},     {"&left;", 0x7B},     {"&right;", 0x7C},    {"&f1;", 0x7A},
    {"&f2;", 0x78},       {"&f3;", 0x63},       {"&f4;", 0x76},       {"&f5;", 0x60},
    {"&f6;", 0x61},       {"&f7;", 0x62},       {"&f8;", 0x64},       {"&f9;", 0x65},
    {"&f10;", 0x6D},      {"&f11;", 0x67},      {"&f12;", 0x6F},      {"&f13;", 0x69},
    {"&f14;", 0x6B},      {"&f15;", 0x71},      {"&f16;", 0x6A},      {"&f17;", 0x40},
    {"&f18;", 0x4F},      {"&f19;", 0x50},      {"&f20;", 0x5A},      {"&kp0;", 0x52},
    {"&kp1;", 0x53},      {"&kp2;", 0x54},      {"&kp3;", 0x55},      {"&kp4;", 0x56},
    {"&kp5;", 0x57},      {"&kp6;", 0x58},      {"&kp7;", 0x59},      {"&kp8;", 0x5B},
    {"&kp9;", 0x5C},      {"&numlock;", 0x47},  {"&kp=;", 0x51},      {"&kp/;", 0x4B},
    {"&kp*;", 0x43},      {"&kp-;", 0x4E},      {"&kp+;", 0x45},      {"&kp.;", 0x41},
    {"&kpenter;", 0x4C},
};
// Keeps the row count fixed, so a row added or dropped by accident fails to compile.
static_assert(sizeof(sEntityToKeycodeTable) / sizeof(sEntityToKeycodeTable[0]) == 53);

struct SModifierEntity {
    uint32_t bits; // any of these writes the entity
    const char* entity;
};

// Write order. Alt has no key here and is never written; windows is
// written as command.
constexpr SModifierEntity kModifierWriteOrder[] = {
    {eModifierCommand | eModifierWin, "&command;"},
    {eModifierOption, "&option;"},
    {eModifierShift, "&shift;"},
    {eModifierControl, "&control;"},
    {eModifierClick, "&click;"},
    {eModifierRightClick, "&rclick;"},
    {eModifierMiddleClick, "&mclick;"},
    {eModifierFn, "&fn;"},
};

struct SModifierName {
    const char* entity;
    EModifier bits;
};

// "&alt;" and "&windows;" are read but never written.
constexpr SModifierName kModifierNames[] = {
    {"&control;", eModifierControl}, {"&shift;", eModifierShift},      {"&option;", eModifierOption},
    {"&alt;", eModifierOption},      {"&command;", eModifierCommand},  {"&windows;", eModifierCommand},
    {"&click;", eModifierClick},     {"&rclick;", eModifierRightClick}, {"&mclick;", eModifierMiddleClick},
    {"&fn;", eModifierFn},
};

struct SDefaultKey {
    uint32_t id;
    const char* text;
};

// Ids are not contiguous and the first matching row wins; id 0 maps to an empty string.
constexpr SDefaultKey kDefaultKeys[] = {
    {0, ""},
    {1, "&command;n"},
    {2, "&command;o"},
    {3, "&command;w"},
    {4, "&command;s"},
    {5, "&command;p"},
    {6, "&command;q"},
    {7, "&command;x"},
    {8, "&command;c"},
    {9, "&command;v"},
    {10, "&command;z"},
    {11, "&delete;"},
    {12, "&command;."},
    {13, "&command;r"},
    {14, "&command;f"},
    {15, "&command;&shift;z"},
    {16, "&command;&shift;s"},
    {17, "&tab;"},
    {21, "&command;&shift;4"},
    {22, "&pageup;"},
    {23, "&pagedown;"},
    {24, "&command;="},
    {25, "&command;-"},
    {26, "&space;"},
    {101, "&shift;&tab;"},
    {102, "&command;&option;z"},
    {103, "&command;&shift;z"},
    {104, "&tab;"},
    {105, "&command;&shift;&option;e"},
    {106, "&f5;"},
    {107, "&shift;&command;N"},
    {108, "&command;0"},
    {109, "&shift;&command;C"},
    {110, "&command;&option;0"},
    {111, "&shift;&f5;"},
    {112, "&f6;"},
    {113, "&command;d"},
    {201, "&tab;"},
    {202, "&command;t"},
    {203, "&command;y"},
};

// The same codes as the table's &f9;, &f10;, &f11;, &f12;, &left; and &right; rows. The code for D
// has no row.
constexpr uint32_t kKeyCodeF9 = 0x65;
constexpr uint32_t kKeyCodeF10 = 0x6D;
constexpr uint32_t kKeyCodeF11 = 0x67;
constexpr uint32_t kKeyCodeF12 = 0x6F;
constexpr uint32_t kKeyCodeLeftArrow = 0x7B;
constexpr uint32_t kKeyCodeRightArrow = 0x7C;
constexpr uint32_t kKeyCodeD = 0x02;

// 1 to maxDigits hexadecimal digits, nothing else.
std::optional<uint64_t> ParseHexField(std::string_view text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = StringUtilities::HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

} // namespace

std::unique_ptr<CKeystrokeManager> CMacKeystrokeManager::New()
{
    return std::make_unique<CMacKeystrokeManager>();
}

// Builds kSpareLists + 1 spare elements, each with kSpareKeystrokes capacity reserved.
CMacKeystrokeManager::CMacKeystrokeManager()
{
    // Room for a burst of gestures queued while the thread is still playing
    // an earlier one, so that queueing them allocates nothing: the list it
    // plays comes back to the spares only once it is played, so one more.
    for (size_t i = 0; i < kSpareLists + 1; ++i) {
        mSpare.emplace_back().mKeystrokes.reserve(kSpareKeystrokes);
    }
    // Set before the thread starts: the thread finds its own object here.
    mKeystrokeThread = std::make_unique<CHelperThread>();
    // If Init fails, both thread pointers end up null, and SendKeystrokes and PauseThread then do
    // nothing.
    mPlaybackThread = mKeystrokeThread.get();
    if (mKeystrokeThread->Init(&CMacKeystrokeManager::PlayKeystrokeThread, this) != ORVSTATUS_SUCCESS) {
        ORV_ASSERT_MSG("Failed to create keystroke thread.");
        mKeystrokeThread.reset();
        mPlaybackThread = nullptr;
        ORV_ASSERT_TEXT(false, "mKeystrokeThread");
    }
}

CMacKeystrokeManager::~CMacKeystrokeManager()
{
    if (mKeystrokeThread) {
        // At virtual time a pause of the list it plays ends only as the
        // clock reaches it: the clock goes there.
        for (int64_t wake = plat::NextWorkerWake(); wake != std::numeric_limits<int64_t>::max();
             wake = plat::NextWorkerWake()) {
            // Advances the clock to each pending worker wake until none is left, so a paused list
            // can finish before the thread is told to stop.
            plat::AdvanceClockWhenIdle(wake);
        }
        // The thread ends after the list it plays; nothing cancels it.
        mKeystrokeThread->Lock();
        // mRunning is cleared under the lock and the thread is signalled, so a waiting thread
        // wakes, sees the flag and leaves its loop.
        mRunning = false;
        mKeystrokeThread->Signal();
        mKeystrokeThread->Unlock();
        mKeystrokeThread.reset();
    }
    // A key that a press-only list left down goes up before the rest is
    // dropped, so that nothing stays held after the driver has gone.
    if (mHeld) {
        SKeystrokeQueueElement release;
        release.mKeystrokes.push_back(*mHeld);
        release.mStyle = eKeystrokePostRelease;
        // Played on this thread. As a one-key release list, only the key-up goes out.
        PlayKeystrokes(release);
        mHeld.reset();
    }
    // Lists still queued are dropped without being played.
    mQueue.clear();
}

// While mPaused is set, SendKeystrokes only queues and doesn't signal or hand over work. The pause
// itself runs with the lock released.
void CMacKeystrokeManager::PauseThread(double seconds)
{
    if (!mKeystrokeThread) {
        return;
    }
    mKeystrokeThread->Lock();
    mPaused = true;
    mKeystrokeThread->Unlock();
    mKeystrokeThread->PauseUnlocked(seconds);
    mKeystrokeThread->Lock();
    mPaused = false;
    mKeystrokeThread->Unlock();
}

// Called with the manager as its argument, and it reads its thread through mPlaybackThread, which
// is set before Init. It loops until mRunning is cleared or a stop is requested, and waits for a
// signal whenever the queue is empty.
void CMacKeystrokeManager::PlayKeystrokeThread(void* self)
{
    auto* manager = static_cast<CMacKeystrokeManager*>(self);
    CHelperThread& thread = *manager->mPlaybackThread;
    // Its pauses between keys keep the clock's time at virtual time.
    plat::MarkVirtualTimeWorker();
    thread.Lock();
    while (manager->mRunning && !thread.StopRequested()) {
        if (manager->mQueue.empty()) {
            manager->mPlaying = false;
            plat::WorkerSettles();
            thread.WaitForSignalThenLock();
            continue;
        }
        std::list<SKeystrokeQueueElement> playing;
        // splice moves the queue node into a local list without copying, so the list can be played
        // after the lock is released.
        playing.splice(playing.end(), manager->mQueue, manager->mQueue.begin());
        manager->mPlaying = true;
        // Each list a caller handed over and waits for is matched by one TakesHandedOverWork as it
        // starts.
        if (manager->mHandedOver > 0) {
            --manager->mHandedOver;
            plat::TakesHandedOverWork();
        }
        // Plays unlocked, so SendKeystrokes can queue more lists meanwhile.
        thread.Unlock();
        manager->PlayKeystrokes(playing.front());
        thread.Lock();
        // The played element goes back to the spares with its reserved capacity.
        manager->mSpare.splice(manager->mSpare.end(), playing);
    }
    plat::WorkerSettles();
    thread.Unlock();
}

// Posts a single-click down or up for each set click bit, in the order left, right, middle.
void CMacKeystrokeManager::PostClicks(EModifier modifiers, bool press)
{
    static constexpr std::pair<EModifier, EButtonNumber> kButtons[] = {
        {eModifierClick, eButtonNumberLeft},
        {eModifierRightClick, eButtonNumberRight},
        {eModifierMiddleClick, eButtonNumberMiddle}};
    for (const auto& [bit, button] : kButtons) {
        if (modifiers & bit) {
            CTouchEventDriver::SharedInstance()->PostMouseClick(
                button, press ? eOrvelMouseStateDown : eOrvelMouseStateUp, eOrvelMouseClickSingle);
        }
    }
}

// Stroke posts a down and an up for every key. Press does the same except that the last key is
// only pressed and kept in mHeld. Release posts only the last key's up and clears mHeld. For
// example, Press on [a, b] gives a down, a up, b down, with b held; Release on [b] then gives b
// up.
void CMacKeystrokeManager::PlayKeystrokes(const SKeystrokeQueueElement& element)
{
    constexpr double kPauseBeforeClick = 0.3;
    constexpr double kPauseAfterClick = 0.1;
    const EModifier kClicks = eModifierClick | eModifierRightClick | eModifierMiddleClick;
    CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
    const EKeystrokePostStyle style = element.mStyle;
    const size_t count = element.mKeystrokes.size();
    for (size_t i = 0; i < count; ++i) {
        // Copied because AddFnKeyForMacOS changes it. mHeld keeps this Fn-adjusted copy, and
        // adding Fn again on release changes nothing.
        SKeystroke k = element.mKeystrokes[i];
        const bool last = i + 1 == count;
        // An invalid last key is skipped entirely, so mHeld is left unchanged.
        if (!k.IsValid()) {
            ORV_ASSERT_MSG("Invalid keystroke.");
            continue;
        }
        AddFnKeyForMacOS(k);
        const bool click = (k.mModifiers & kClicks) != 0;
        if (style != eKeystrokePostRelease) {
            if (poster) {
                poster->PostKeyEvent(k.mKeyCode, k.mCharacter, 0, k.mModifiers, eOrvelKeyStateDown, false);
            }
            if (click) {
                // On 10.7 and later, the key goes down and then 0.3 s pass before the click; on
                // release, the click goes up, 0.1 s pass, and then the key goes up.
                if (CSystemState::GetOSType() >= eOSX107) {
                    OrvSleep(kPauseBeforeClick);
                }
                PostClicks(k.mModifiers, true);
            }
        }
        const bool release = style == eKeystrokePostStroke || (style == eKeystrokePostPress && !last) ||
                             (style == eKeystrokePostRelease && last);
        if (release) {
            if (click) {
                PostClicks(k.mModifiers, false);
                OrvSleep(kPauseAfterClick);
            }
            if (poster) {
                poster->PostKeyEvent(k.mKeyCode, k.mCharacter, 0, k.mModifiers, eOrvelKeyStateUp, false);
            }
        }
        if (last && style == eKeystrokePostPress) {
            mHeld = k;
        } else if (last && style == eKeystrokePostRelease) {
            mHeld.reset();
        }
    }
}

// For example, control with key code 0x7B, character 0 and layout 0 gives
// "&control;&vk=7b:cc=0:kb=0;". With 32-bit codes and a 64-bit layout, the raw part is at most 45
// characters, which fits in the 64-byte buffer.
std::string CMacKeystrokeManager::EncodeKeystroke(const SKeystroke& keystroke)
{
    char raw[64];
    std::snprintf(raw, sizeof(raw), "&vk=%x:cc=%x:kb=%llx;", keystroke.mKeyCode, keystroke.mCharacter,
                  static_cast<unsigned long long>(keystroke.mLayout));
    return EncodeModifiers(keystroke.mModifiers) + raw;
}

// Uses a substring search, so order and repeats don't matter. For example, "&windows;&shift;x"
// gives command and shift, and "&alt;" reads as option.
EModifier CMacKeystrokeManager::DecodeModifierString(const std::string& text)
{
    EModifier result = eModifierNone;
    for (const SModifierName& name : kModifierNames) {
        if (text.find(name.entity) != std::string::npos) {
            result |= name.bits;
        }
    }
    return result;
}

// The legacy command bit is cleared before the base conversion, so the base mapping never sees it.
EModifier CMacKeystrokeManager::EModifierFromLegacyEModifiersType(EModifiersType legacy)
{
    EModifier result = eModifierNone;
    if ((legacy & eCommand) != 0) {
        result = eModifierCommand;
        legacy = static_cast<EModifiersType>(legacy & ~static_cast<uint32_t>(eCommand));
    }
    return result | CKeystrokeManager::EModifierFromLegacyEModifiersType(legacy);
}

// An id with no row asserts and returns an empty string.
std::string CMacKeystrokeManager::DefaultKEStringForKey(EDefaultKeyID key)
{
    for (const SDefaultKey& entry : kDefaultKeys) {
        if (entry.id == key) {
            return entry.text;
        }
    }
    ORV_ASSERT_MSG("Key String Currently not defined");
    return std::string();
}

// Reuses a spare element when one exists, so that the assign stays within reserved capacity;
// otherwise it builds a new element.
void CMacKeystrokeManager::SendKeystrokes(const SKeystrokeList& keystrokes, EKeystrokePostStyle style)
{
    if (!mKeystrokeThread) {
        // Nothing would ever take the list.
        ORV_ASSERT_TEXT(false, "mKeystrokeThread");
        return;
    }
    int threadErr = mKeystrokeThread->Lock();
    if (mSpare.empty()) {
        mQueue.push_back(SKeystrokeQueueElement{keystrokes, style});
    } else {
        mQueue.splice(mQueue.end(), mSpare, mSpare.begin());
        mQueue.back().mKeystrokes.assign(keystrokes.begin(), keystrokes.end());
        mQueue.back().mStyle = style;
    }
    // At virtual time the caller waits for the thread to have played the
    // list, or to pause in it, so that its keys come at the list's time. A
    // thread paused in an earlier list plays this one when the clock wakes
    // it, before the clock moves on.
    bool handedOver = false;
    if (!mPaused) {
        // Work is handed over only if the thread is idle. The caller then waits in AwaitWorkers
        // after unlocking, so the thread can take the list.
        handedOver = !mPlaying && plat::HandsOverWork();
        mHandedOver += handedOver ? 1 : 0;
        threadErr |= mKeystrokeThread->Signal();
    }
    threadErr |= mKeystrokeThread->Unlock();
    ORV_ASSERT_TEXT(threadErr == 0, "!threadErr");
    if (handedOver) {
        plat::AwaitWorkers();
    }
}

SKeystroke CMacKeystrokeManager::DecodeKeystrokeEntity(const std::string& text, KeyboardLayoutRef layout)
{
    // layout is not used. An empty text gives a default keystroke.
    SKeystroke result;
    if (text.empty()) {
        return result;
    }
    // Text not starting with '&' yields its first UTF-8 code point as the character. For example,
    // "é" gives 0xE9. Surrogates and values above 0x10FFFF leave it unset.
    if (text[0] != '&') {
        uint64_t position = 0;
        bool valid = false;
        const uint32_t codePoint = StringUtilities::DecodeUTF8ToUnicodePoint(text, position, &valid);
        if (valid && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF)) {
            result.mCharacter = codePoint;
        }
        return result;
    }
    for (const EntityToKeycodeStruct& entry : sEntityToKeycodeTable) {
        if (text == entry.entity) {
            result.mKeyCode = entry.keyCode;
            return result;
        }
    }
    // On a one-character "&", compare reads an empty range, so the comparison fails without
    // throwing.
    if (text.compare(1, 3, "vk=") == 0) {
        return DecodeRawKeyEntity(text);
    }
    return result;
}

// Splits the text after "&vk=" and before the first ';' into up to three colon-separated fields;
// missing fields stay empty. For example, "&vk=7b:cc=e9:kb=0;" gives key code 0x7B, character 0xE9
// and layout 0. Any field that fails to parse keeps its default.
SKeystroke CMacKeystrokeManager::DecodeRawKeyEntity(const std::string& text)
{
    // "&vk=<key code>:cc=<character>:kb=<layout>;"
    SKeystroke result;
    std::string_view body(text);
    if (body.substr(0, 4) != "&vk=") {
        return result;
    }
    body.remove_prefix(4);
    if (const size_t end = body.find(';'); end != std::string_view::npos) {
        body = body.substr(0, end);
    }

    std::string_view fields[3];
    for (std::string_view& field : fields) {
        const size_t colon = body.find(':');
        field = body.substr(0, colon);
        body = colon == std::string_view::npos ? std::string_view() : body.substr(colon + 1);
    }

    if (const auto keyCode = ParseHexField(fields[0], 8)) {
        result.mKeyCode = static_cast<uint32_t>(*keyCode);
    }
    if (fields[1].substr(0, 3) == "cc=") {
        if (const auto character = ParseHexField(fields[1].substr(3), 8)) {
            if (*character <= 0x10FFFF && (*character < 0xD800 || *character > 0xDFFF)) {
                result.mCharacter = static_cast<uint32_t>(*character);
            }
        }
    }
    if (fields[2].substr(0, 3) == "kb=") {
        if (const auto layout = ParseHexField(fields[2].substr(3), 16)) {
            result.mLayout = *layout;
        }
    }
    return result;
}

// Follows kModifierWriteOrder, so command and shift become "&command;&shift;", and windows alone
// is also written as "&command;".
std::string CMacKeystrokeManager::EncodeModifiers(unsigned modifiers)
{
    std::string text;
    for (const SModifierEntity& entry : kModifierWriteOrder) {
        if ((modifiers & entry.bits) != 0) {
            text += entry.entity;
        }
    }
    return text;
}

// layout is not used. The first row with a matching code wins, and codes without a row give an
// empty string.
std::string CMacKeystrokeManager::EncodeKeyCode(unsigned keyCode, KeyboardLayoutRef layout)
{
    if (keyCode == kNoVirtualKeyCode) {
        return std::string();
    }
    for (const EntityToKeycodeStruct& entry : sEntityToKeycodeTable) {
        if (entry.keyCode == keyCode) {
            return entry.entity;
        }
    }
    return std::string();
}

SKeystroke CMacKeystrokeManager::KeystrokeForCommand(ECommandType type)
{
    switch (type) {
    case EShowDesktop:
        return SKeystroke(eModifierNone, 0, kKeyCodeF11, 0);
    case EShowAllWindows:
        return SKeystroke(eModifierNone, 0, kKeyCodeF9, 0);
    case EShowAllAppWindows:
        // From 10.7 on this is F10; earlier systems use F9, the same key as all windows.
        return SKeystroke(eModifierNone, 0, OSUtils::GetSystemVersion() >= eOSX107 ? kKeyCodeF10 : kKeyCodeF9, 0);
    case EShowNextFullScreenApp:
        return SKeystroke(eModifierControl, 0, kKeyCodeLeftArrow, 0);
    case EShowPreviousFullScreenApp:
        return SKeystroke(eModifierControl, 0, kKeyCodeRightArrow, 0);
    case EShowDictionary:
        return SKeystroke(eModifierCommand | eModifierControl, 0, kKeyCodeD, 0);
    default:
        return SKeystroke();
    }
}

// From 10.12 on, F11, F12 and the left and right arrows get Fn added; other keys and earlier
// systems are left unchanged.
void CMacKeystrokeManager::AddFnKeyForMacOS(SKeystroke& keystroke)
{
    if (OSUtils::GetSystemVersion() < eOSX1012) {
        return;
    }
    switch (keystroke.mKeyCode) {
    case kKeyCodeF11:
    case kKeyCodeF12:
    case kKeyCodeLeftArrow:
    case kKeyCodeRightArrow:
        keystroke.mModifiers |= eModifierFn;
        break;
    default:
        break;
    }
}
