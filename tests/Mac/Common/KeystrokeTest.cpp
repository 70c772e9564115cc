#include "Common/Commands/Keystroke.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kLeftoverAssertion = "modifiers == eNoModifier || modifiers == ePressed";
constexpr const char* kCommandAssertion = "!(modifiers & eCommand)";

// The portable codec with a small vocabulary of its own.
class CPortableKeystrokeManager : public CKeystrokeManager {
public:
    std::string EncodeModifiers(unsigned modifiers) override
    {
        std::string text;
        if (modifiers & eModifierShift) {
            text += "<S>";
        }
        if (modifiers & eModifierCommand) {
            text += "<C>";
        }
        return text;
    }
    std::string EncodeKeyCode(unsigned keyCode, void*) override
    {
        return keyCode == 0x30 ? "<tab>" : "";
    }
};

class KeystrokeManager : public testing::Test {
protected:
    void TearDown() override { CKeystrokeManager::DisposeInstance(); }
};

} // namespace

TEST(Keystroke, ValidityAndEquality)
{
    const SKeystroke empty;
    EXPECT_EQ(empty, SKeystroke(eModifierNone, 0, kNoVirtualKeyCode, nullptr));
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(SKeystroke(eModifierShift, 0, kNoVirtualKeyCode, nullptr).IsValid());
    EXPECT_TRUE(SKeystroke(eModifierNone, 'a', kNoVirtualKeyCode, nullptr).IsValid());
    EXPECT_TRUE(SKeystroke(eModifierNone, 0, 0, nullptr).IsValid());

    int layout = 0;
    const SKeystroke k(eModifierCommand, 'c', 8, nullptr);
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'c', 8, &layout));
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'C', 8, nullptr));
    EXPECT_NE(k, SKeystroke(eModifierCommand, 'c', 9, nullptr));
    EXPECT_NE(k, SKeystroke(eModifierControl, 'c', 8, nullptr));
}

TEST(Keystroke, ModifierOperatorsWorkOnTheWholeWord)
{
    EModifier m = eModifierCommand | eModifierShift;
    EXPECT_EQ(static_cast<uint32_t>(m), 0x22u);
    m |= eModifierLegacyHigh;
    m &= ~eModifierShift;
    EXPECT_EQ(static_cast<uint32_t>(m), 0x8020u);
    EXPECT_EQ(m & eModifierCommand, eModifierCommand);
    EXPECT_EQ(static_cast<uint32_t>(~eModifierNone), 0xFFFFFFFFu);
}

TEST_F(KeystrokeManager, SharedInstanceIsOnePerProcessUntilDisposed)
{
    CKeystrokeManager* first = CKeystrokeManager::SharedInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CKeystrokeManager::SharedInstance(), first);
    CKeystrokeManager::DisposeInstance();
    CKeystrokeManager::DisposeInstance();
    EXPECT_NE(CKeystrokeManager::SharedInstance(), nullptr);
}

// The form written into preferences: modifiers in a fixed order, then the
// raw key with key code, character and layout in lower-case hex.
TEST_F(KeystrokeManager, EncodesKeystrokesInRawForm)
{
    int layout = 0;
    void* const layoutHandle = &layout;
    char layoutText[32];
    std::snprintf(layoutText, sizeof(layoutText), "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(layoutHandle)));

    struct Case {
        SKeystroke keystroke;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{eModifierCommand, 'c', kNoVirtualKeyCode, nullptr}, "&command;&vk=ffffffff:cc=63:kb=0;"},
        {{eModifierShift, 0, 0x30, nullptr}, "&shift;&vk=30:cc=0:kb=0;"},
        {{eModifierCommand | eModifierShift, 'z', kNoVirtualKeyCode, nullptr},
         "&command;&shift;&vk=ffffffff:cc=7a:kb=0;"},
        {{eModifierCommand, 0, 0, nullptr}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierNone, 0, 0, nullptr}, "&vk=0:cc=0:kb=0;"},
        {{static_cast<EModifier>(0x3FF), 0, 0, nullptr},
         "&command;&option;&shift;&control;&click;&rclick;&mclick;&fn;&vk=0:cc=0:kb=0;"},
        {{eModifierWin, 0, 0, nullptr}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierWin | eModifierCommand, 0, 0, nullptr}, "&command;&vk=0:cc=0:kb=0;"},
        {{eModifierAlt | eModifierLegacyHigh, 0, 0, nullptr}, "&vk=0:cc=0:kb=0;"},
        {{eModifierNone, 0x20AC, 0x24, nullptr}, "&vk=24:cc=20ac:kb=0;"},
        {{eModifierNone, 0, 0x57, layoutHandle}, std::string("&vk=57:cc=0:kb=") + layoutText + ";"},
    };
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    for (const Case& c : cases) {
        EXPECT_EQ(manager->EncodeKeystroke(c.keystroke), c.text);
    }
}

TEST_F(KeystrokeManager, KeyCodesAndModifiersByName)
{
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    EXPECT_EQ(manager->EncodeKeyCode(0x24, nullptr), "&enter;");
    EXPECT_EQ(manager->EncodeKeyCode(0x35, nullptr), "&esc;");
    EXPECT_EQ(manager->EncodeKeyCode(0x57, nullptr), "&kp5;");
    EXPECT_EQ(manager->EncodeKeyCode(0x4C, nullptr), "&kpenter;");
    EXPECT_EQ(manager->EncodeKeyCode(0x00, nullptr), "");
    EXPECT_EQ(manager->EncodeKeyCode(0x124, nullptr), "");
    EXPECT_EQ(manager->EncodeKeyCode(kNoVirtualKeyCode, nullptr), "");
    EXPECT_EQ(manager->EncodeModifiers(0), "");
    EXPECT_EQ(manager->EncodeModifiers(eModifierControl | eModifierOption), "&option;&control;");
}

TEST_F(KeystrokeManager, LegacyModifierConversion)
{
    struct Case {
        uint32_t legacy;
        uint32_t modifiers;
    };
    const Case cases[] = {
        {eNoModifier, eModifierNone},
        {eAlt, eModifierAlt},
        {eControl, eModifierControl},
        {eShift, eModifierShift},
        {eOption, eModifierOption},
        {eCommand, eModifierCommand},
        {eClick, eModifierClick},
        {ePressed, eModifierNone},
        {eRightClick, eModifierRightClick},
        {eMiddleClick, eModifierMiddleClick},
        {ePressed | eCommand | eShift | eControl, eModifierCommand | eModifierShift | eModifierControl},
        {0x3BF, 0x1FF ^ eModifierWin},
    };
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    orveltest::DiagCapture diag;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(manager->EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(c.legacy))),
                  c.modifiers)
            << std::hex << c.legacy;
    }
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST_F(KeystrokeManager, UnknownLegacyBitsAreReportedAndDropped)
{
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    for (uint32_t unknown : {0x40u, 0x400u, 0xF000u}) {
        orveltest::DiagCapture diag;
        EXPECT_EQ(manager->EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(unknown | eShift)),
                  eModifierShift);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{kLeftoverAssertion}) << std::hex << unknown;
    }
}

TEST(PortableKeystrokeManager, LegacyCommandIsNotMapped)
{
    CPortableKeystrokeManager manager;
    orveltest::DiagCapture diag;
    EXPECT_EQ(manager.EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(eCommand | eShift)),
              eModifierShift);
    EXPECT_EQ(diag.Assertions(), (std::vector<std::string>{kCommandAssertion, kLeftoverAssertion}));
}

TEST(PortableKeystrokeManager, EncodesKeyNameElseCharacter)
{
    CPortableKeystrokeManager manager;
    struct Case {
        SKeystroke keystroke;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{eModifierShift, 0, 0x30, nullptr}, "<S><tab>"},
        {{eModifierShift, 'x', 0x30, nullptr}, "<S><tab>"},
        {{eModifierCommand, 'c', kNoVirtualKeyCode, nullptr}, "<C>c"},
        {{eModifierNone, 0x20AC, 0x99, nullptr}, "\xE2\x82\xAC"},
        {{eModifierNone, 0x1F600, kNoVirtualKeyCode, nullptr}, "\xF0\x9F\x98\x80"},
        {{eModifierCommand, 0, kNoVirtualKeyCode, nullptr}, "<C>"},
        {{eModifierNone, 0x110000, kNoVirtualKeyCode, nullptr}, ""},
        {{eModifierNone, 0xFFFFFFFF, kNoVirtualKeyCode, nullptr}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.EncodeKeystroke(c.keystroke), c.text);
    }
}
