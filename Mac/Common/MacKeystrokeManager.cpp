#include "Mac/Common/MacKeystrokeManager.h"

#include <cstdio>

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

} // namespace

std::unique_ptr<CKeystrokeManager> CMacKeystrokeManager::New()
{
    return std::make_unique<CMacKeystrokeManager>();
}

CMacKeystrokeManager::CMacKeystrokeManager() = default;

CMacKeystrokeManager::~CMacKeystrokeManager() = default;

std::string CMacKeystrokeManager::EncodeKeystroke(const SKeystroke& keystroke)
{
    char raw[64];
    std::snprintf(raw, sizeof(raw), "&vk=%x:cc=%x:kb=%llx;", keystroke.mKeyCode, keystroke.mCharacter,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(keystroke.mLayout)));
    return EncodeModifiers(keystroke.mModifiers) + raw;
}

EModifier CMacKeystrokeManager::EModifierFromLegacyEModifiersType(EModifiersType legacy)
{
    EModifier result = eModifierNone;
    if ((legacy & eCommand) != 0) {
        result = eModifierCommand;
        legacy = static_cast<EModifiersType>(legacy & ~static_cast<uint32_t>(eCommand));
    }
    return result | CKeystrokeManager::EModifierFromLegacyEModifiersType(legacy);
}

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

std::string CMacKeystrokeManager::EncodeKeyCode(unsigned keyCode, void* layout)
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
