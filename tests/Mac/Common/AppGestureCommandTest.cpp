/*
 * Tests how an application-gesture command starts, compares, switches its input method and loads
 * its entry from a settings record. The fixture sets the platform's AppKit version number to
 * kAppKit105 before each test and restores the saved value afterwards, so native gestures are
 * available unless a test lowers the version. Each load test starts from StartingCommand and wraps
 * the entry in ZoomInRecord, under the "ZoomIn" key that the zoom-in gesture reads.
 * StartingCommand's amount 7, multiplier 3 and granularity 4 show up unchanged in every
 * expectation whose entry leaves that field alone. DiagCapture collects assertions and syslog
 * lines, so a test can check that file errors are logged, not asserted.
 */
#include "Common/Commands/AppGestureCommand.h"
#include "Common/Foundation/OrvNotice.h"

#include "Common/Settings/SettingsMap.h"
#include "Platform/SystemInfo.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Gesture entries decode their key strokes with this platform's manager.

namespace {

// Two version numbers for the platform call: the fixture's default, and the lower one used by the
// native-gesture test.
constexpr double kAppKit104 = 900;
constexpr double kAppKit105 = 949;

// A record holding one "ZoomIn" entry written as in the gesture file.
CSettingsMapPtr ZoomInRecord(const std::string& entry)
{
    // Plain concatenation, so the entry must be well-formed XML elements; they become the members
    // of the nested "ZoomIn" map inside the root map.
    return CSettingsMap::ReadFromXMLBuffer("<root type=\"map\"><ZoomIn type=\"map\">" + entry + "</ZoomIn></root>");
}

// A zoom-in command as the gesture table starts it, with amounts the
// entries below do not use.
CAppGestureCommand StartingCommand()
{
    CAppGestureCommand command;
    // The gesture picks the record key that LoadCommand looks up, here "ZoomIn".
    command.SetGesture(eAppGestureZoomIn);
    // None of the rows below load these three values, so a field the loader skips stays at 7, 3 or
    // 4.
    command.SetAmount(7.0);
    command.SetMultiplier(3.0);
    command.SetGranularity(4.0);
    return command;
}

class AppGestureCommandTest : public ::testing::Test {
protected:
    // Saves the current version for the destructor, so a later test never sees the value left
    // behind by this one.
    AppGestureCommandTest() : mAppKit(plat::AppKitVersionNumber()) { plat::SetAppKitVersionNumber(kAppKit105); }
    ~AppGestureCommandTest() override { plat::SetAppKitVersionNumber(mAppKit); }

private:
    double mAppKit;
};

TEST_F(AppGestureCommandTest, ConstructionDefaultsAndEqualityIgnoringFirst)
{
    // A command without a gesture (eAppGestureMax) is invalid and disabled, and its multiplier and
    // granularity both start at 1.
    const CAppGestureCommand command;
    EXPECT_FALSE(command.IsValid());
    EXPECT_EQ(command.Gesture(), eAppGestureMax);
    EXPECT_TRUE(command.IsDisabled());
    EXPECT_EQ(command.Keystroke(), SKeystroke(eModifierNone, 0, 0xFFFFFFFF, 0));
    EXPECT_EQ(command.MouseCommand(), ENone);
    EXPECT_EQ(command.Amount(), 0.0);
    EXPECT_EQ(command.Multiplier(), 1.0);
    EXPECT_EQ(command.Granularity(), 1.0);
    EXPECT_FALSE(command.IsDiscrete());
    EXPECT_EQ(CAppGestureCommand::GestureKey(CAppGestureCommand::kAppGestureGrabberHand), "GrabberHand");
    // Past the last gesture, GestureKey gives an empty key instead of a name.
    EXPECT_EQ(CAppGestureCommand::GestureKey(eAppGestureMax), "");

    // Equality ignores the first flag: a first command equals the same settings without it, while
    // a different discrete flag alone makes two commands unequal.
    CAppGestureCommand first = StartingCommand();
    first.SetFirst();
    EXPECT_TRUE(first.IsFirst());
    EXPECT_EQ(first, StartingCommand());
    CAppGestureCommand other = StartingCommand();
    other.SetDiscrete(true);
    EXPECT_NE(other, StartingCommand());

    // Assignment leaves the first flag where it was.
    CAppGestureCommand assigned;
    // A fresh command copied from 'first' stays not first; 'first' copied from 'other' stays first
    // but takes other's discrete flag.
    assigned = first;
    EXPECT_FALSE(assigned.IsFirst());
    first = other;
    EXPECT_TRUE(first.IsFirst());
    EXPECT_TRUE(first.IsDiscrete());
}

TEST_F(AppGestureCommandTest, SetMethodKeepsOnlyModifiersAndRefusesTheKeystrokeMethod)
{
    CAppGestureCommand command;
    command.SetKeystroke(SKeystroke(eModifierCommand, 'r', kNoVirtualKeyCode, 0));
    EXPECT_TRUE(command.IsKeystroke());

    // Switching to a mouse method drops the keystroke's character and key code and keeps only the
    // given modifiers, here shift; Trace names those modifiers.
    command.SetMethod(eGestureMethodMouseCommandLeft, eModifierShift, ELeftClick);
    EXPECT_TRUE(command.IsModifiedMouse());
    EXPECT_EQ(command.Keystroke(), SKeystroke(eModifierShift, 0, 0, 0));
    EXPECT_EQ(command.MouseCommand(), ELeftClick);
    EXPECT_EQ(command.Trace(), "eModifierShift");

    orveltest::DiagCapture diag;
    // The keystroke method raises the named assertion, yet the command still reports a keystroke
    // and takes the new modifiers; Trace lists control before command.
    command.SetMethod(eGestureMethodKeystroke, eModifierCommand | eModifierControl, ENone);
    EXPECT_TRUE(diag.HasAssertion("method_I != eGestureMethodKeystroke"));
    EXPECT_TRUE(command.IsKeystroke());
    EXPECT_EQ(command.Trace(), "eModifierControl;eModifierCommand");

    // With no modifiers, Trace gives "eModifierNone" and not an empty string.
    command.SetMethod(eGestureMethodWheelDown, eModifierNone, ENone);
    EXPECT_TRUE(command.IsWheel());
    EXPECT_EQ(command.Trace(), "eModifierNone");
}

// One entry per row, applied to the same starting command.
TEST_F(AppGestureCommandTest, LoadCommandEntries)
{
    // Each row holds an entry and the whole state expected after loading it into StartingCommand.
    struct Case {
        const char* name;
        const char* entry;
        EGestureMethod method;
        SKeystroke keystroke;
        ECommandType mouse;
        double amount;
        double multiplier;
        double granularity;
        bool discrete;
        const char* said;   // the line the file's entry is said in; "" for none
    };
    // The two user-facing lines the loader logs for an unknown input and for an unknown mouse
    // button.
    const char* const unknownInput =
        "The application gestures file gives a gesture an input it does not know; that gesture does nothing.";
    const char* const unknownButton =
        "The application gestures file gives a gesture a mouse button it does not know; that gesture presses none.";
    // 'none' is the default keystroke, left when no input element is read; 'noKey' has no
    // modifiers and zero codes, which is what reading any input sets, even an unknown one.
    const SKeystroke none;
    const SKeystroke noKey(eModifierNone, 0, 0, 0);
    // A kestring keeps only its first keystroke, and one with no keystroke leaves the command
    // disabled. A plain string is ignored. An input replaces a keystroke. Modifier words count
    // anywhere in the string, but only in lower case. Modifiers without an input do nothing. Only
    // finite doubles load: -5 loads as 5 while the multiplier keeps -2.5. A true
    // prefersNativeGesture overrides keystroke, input and button.
    const Case cases[] = {
        {"keystroke only", R"(<keystroke type="kestring"><![CDATA[&command;r]]></keystroke>)",
         eGestureMethodKeystroke, SKeystroke(eModifierCommand, 'r', kNoVirtualKeyCode, 0), ENone, 7, 3, 4, false, ""},
        {"first of a list", R"(<keystroke type="kestring">ab</keystroke>)", eGestureMethodKeystroke,
         SKeystroke(eModifierNone, 'a', kNoVirtualKeyCode, 0), ENone, 7, 3, 4, false, ""},
        {"empty list keeps the method", R"(<keystroke type="kestring">&amp;command</keystroke>)",
         eGestureMethodDisable, none, ENone, 7, 3, 4, false, ""},
        {"keystroke as plain string", R"(<keystroke type="string">r</keystroke>)", eGestureMethodDisable, none,
         ENone, 7, 3, 4, false, ""},
        {"input replaces keystroke",
         R"(<keystroke type="kestring">r</keystroke><input type="string">scrollwheelup</input>)"
         R"(<modifiers type="string">command,shift</modifiers>)",
         eGestureMethodWheelUp, SKeystroke(eModifierCommand | eModifierShift, 0, 0, 0), ENone, 7, 3, 4, false, ""},
        {"modifier words anywhere", R"(<input type="string">mouseup</input>)"
                                    R"(<modifiers type="string">xxcontrolclickwin optionalt</modifiers>)",
         eGestureMethodMouseCommandUp,
         SKeystroke(eModifierControl | eModifierClick | eModifierWin | eModifierOption | eModifierAlt, 0, 0, 0), ENone,
         7, 3, 4, false, ""},
        {"capital modifier word", R"(<input type="string">scrollbarleft</input><modifiers>Command</modifiers>)",
         eGestureMethodScrollBarLeft, noKey, ENone, 7, 3, 4, false, ""},
        {"modifiers without input", R"(<modifiers type="string">command</modifiers>)", eGestureMethodDisable, none,
         ENone, 7, 3, 4, false, ""},
        {"unsupported input", R"(<input type="string">scrollwheel</input>)", eGestureMethodDisable, noKey, ENone, 7,
         3, 4, false, unknownInput},
        {"input keystroke is no method", R"(<input type="string">keystroke</input>)", eGestureMethodDisable, noKey,
         ENone, 7, 3, 4, false, unknownInput},
        {"unsupported button", R"(<input type="string">mousebutton</input><mousebutton>6th</mousebutton>)",
         eGestureMethodMouseCommand, noKey, ENone, 7, 3, 4, false, unknownButton},
        {"amounts", R"(<amount type="double">-5.0</amount><amountmultiplier type="double">-2.5</amountmultiplier>)"
                    R"(<granularity type="double">0.25</granularity><discrete type="bool">true</discrete>)",
         eGestureMethodDisable, none, ENone, 5, -2.5, 0.25, true, ""},
        {"integer amounts ignored", R"(<amount type="integer">5</amount><granularity type="integer">2</granularity>)",
         eGestureMethodDisable, none, ENone, 7, 3, 4, false, ""},
        {"non-finite amounts ignored", R"(<amount type="double">nan</amount>)"
                                       R"(<amountmultiplier type="double">inf</amountmultiplier>)"
                                       R"(<granularity type="double">-inf</granularity>)",
         eGestureMethodDisable, none, ENone, 7, 3, 4, false, ""},
        {"native replaces everything",
         R"(<keystroke type="kestring">r</keystroke><input type="string">mousedown</input>)"
         R"(<modifiers>shift</modifiers><mousebutton>right</mousebutton>)"
         R"(<prefersNativeGesture type="bool">true</prefersNativeGesture>)",
         eGestureMethodNativeGesture, noKey, ENone, 7, 3, 4, false, ""},
        {"native declined", R"(<keystroke type="kestring">r</keystroke>)"
                            R"(<prefersNativeGesture type="bool">false</prefersNativeGesture>)",
         eGestureMethodKeystroke, SKeystroke(eModifierNone, 'r', kNoVirtualKeyCode, 0), ENone, 7, 3, 4, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what has already been said, so the unknownInput line, which two rows share, is
        // expected in each of them.
        OrvNotice::ForgetSaid();
        orveltest::DiagCapture diag;
        CAppGestureCommand command = StartingCommand();
        // A map entry for the gesture loads as true even when its contents are unusable; false
        // reads the entry itself and not its "Alt" map.
        ASSERT_TRUE(command.LoadCommand(ZoomInRecord(c.entry), false));
        EXPECT_EQ(command.Method(), c.method);
        EXPECT_EQ(command.Keystroke(), c.keystroke);
        EXPECT_EQ(command.MouseCommand(), c.mouse);
        EXPECT_EQ(command.Amount(), c.amount);
        EXPECT_EQ(command.Multiplier(), c.multiplier);
        EXPECT_EQ(command.Granularity(), c.granularity);
        EXPECT_EQ(command.IsDiscrete(), c.discrete);
        // The file's, never asserted.
        EXPECT_TRUE(diag.Assertions().empty());
        // Exact match: no syslog line when 'said' is empty, otherwise that single line.
        EXPECT_EQ(diag.SyslogMessages(), std::string(c.said).empty() ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{c.said});
    }
}

TEST_F(AppGestureCommandTest, EveryMouseButtonName)
{
    // Every button name the loader knows; an empty name gives ENone, yet the method is still a
    // mouse command.
    const std::pair<const char*, ECommandType> buttons[] = {
        {"left", ELeftClick},       {"right", ERightClick}, {"middle", EMiddleClick}, {"4th", EButton4Click},
        {"5th", EButton5Click},     {"back", EBack},        {"forward", EForward},    {"", ENone},
    };
    for (const auto& [name, type] : buttons) {
        CAppGestureCommand command = StartingCommand();
        ASSERT_TRUE(command.LoadCommand(
            ZoomInRecord(std::string("<input>mousebutton</input><mousebutton type=\"string\">") + name +
                         "</mousebutton>"),
            false));
        EXPECT_EQ(command.MouseCommand(), type) << name;
        EXPECT_EQ(command.Method(), eGestureMethodMouseCommand) << name;
    }
}

TEST_F(AppGestureCommandTest, NativeGesturesOnlyFromTheFirstSystemThatHasThem)
{
    // Below the native-gesture version, prefersNativeGesture is ignored and the input's wheel
    // method stands.
    plat::SetAppKitVersionNumber(kAppKit104);
    CAppGestureCommand command = StartingCommand();
    ASSERT_TRUE(command.LoadCommand(ZoomInRecord(R"(<input>scrollwheelup</input>)"
                                                 R"(<prefersNativeGesture type="bool">true</prefersNativeGesture>)"),
                                    false));
    EXPECT_EQ(command.Method(), eGestureMethodWheelUp);
}

TEST_F(AppGestureCommandTest, AltMapAndMissingEntries)
{
    const CSettingsMapPtr record = ZoomInRecord(R"(<input>scrollwheelup</input>)"
                                                R"(<Alt type="map"><input>scrollwheeldown</input></Alt>)");
    CAppGestureCommand command = StartingCommand();
    // With true, the entry's nested "Alt" map is read, so its wheel-down replaces the outer
    // wheel-up.
    ASSERT_TRUE(command.LoadCommand(record, true));
    EXPECT_EQ(command.Method(), eGestureMethodWheelDown);

    // No "Alt" map, no entry for the gesture, an entry of another type, no
    // gesture: false and nothing changed.
    const CSettingsMapPtr other = CSettingsMap::ReadFromXMLBuffer(
        R"(<root type="map"><ZoomIn type="map"><input>scrollwheelup</input></ZoomIn>)"
        R"(<ZoomOut type="string">scrollwheeldown</ZoomOut></root>)");
    // Every false load below must leave the command as it was: no "Alt" map, a string entry for
    // ZoomOut, no entry for RotateCW, no gesture, and a null record.
    CAppGestureCommand unchanged = StartingCommand();
    EXPECT_FALSE(unchanged.LoadCommand(other, true));
    unchanged.SetGesture(eAppGestureZoomOut);
    EXPECT_FALSE(unchanged.LoadCommand(other, false));
    unchanged.SetGesture(eAppGestureRotateCW);
    EXPECT_FALSE(unchanged.LoadCommand(other, false));
    CAppGestureCommand invalid;
    EXPECT_FALSE(invalid.LoadCommand(other, false));
    EXPECT_FALSE(invalid.LoadCommand(nullptr, false));
    // Puts the gesture back, so the equality check shows that none of the failed loads changed
    // anything else.
    unchanged.SetGesture(eAppGestureZoomIn);
    EXPECT_EQ(unchanged, StartingCommand());
}

} // namespace
