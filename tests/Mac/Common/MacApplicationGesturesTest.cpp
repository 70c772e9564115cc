/*
 * Tests the shared application-gestures table. Each test builds a driver bundle that may hold a
 * gesture XML file and loads the shared instance from it. It then brings scripted applications to
 * the front and checks the command, amount and automatic behaviour the table gives for each
 * gesture. Captured diagnostics check that bad file content is reported in the system log, each
 * notice in one line, and never asserted. The fixture disposes the shared instance and restores
 * the AppKit version and foreground state after each test, and the last test reads the OEM
 * rotation threshold through a tree of fake event routers.
 */
#include "Mac/Common/MacApplicationGestures.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/EventPacketRouter.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsObject.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Applications.h"
#include "Platform/SystemInfo.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace {

using Gestures = CApplicationGestures;

// Joins the test fixtures root, fixed at build time by ORVEL_TEST_FIXTURES, with the app-gestures
// folder and the given file name.
std::string Fixture(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/app-gestures/" + name;
}

// Climbs three levels above the fixtures root into resources; the test on that file copies this
// bundle's AppGestures.xml into the driver bundle and expects four records from it.
const std::string kShippedBundle = std::string(ORVEL_TEST_FIXTURES) + "/../../../resources/Glidewell.app";

// Decodes a keystroke string with the shared keystroke manager and keeps only its first keystroke,
// so expected values are built the same way as the table's answers; a string that decodes to
// nothing gives a default-constructed SKeystroke.
SKeystroke Decoded(const std::string& text)
{
    const SKeystrokeList list = CKeystrokeManager::SharedInstance()->DecodeKeystrokeString(text, 0);
    return list.empty() ? SKeystroke() : list.front();
}

// A driver bundle holding the given gesture file (none: no file), the
// foreground application on the stand-in, and the shared table made afresh.
class MacApplicationGesturesTest : public ::testing::Test {
protected:
    // The current AppKit version is saved before the body overwrites it, so the destructor can put
    // it back for later tests.
    MacApplicationGesturesTest() : mAppKit(plat::AppKitVersionNumber())
    {
        plat::SetAppKitVersionNumber(949);   // native gestures exist
        ResetForeground();
    }
    // The shared table is disposed first so the next test loads its own file rather than reusing
    // this one's, then every scripted application added by Bring is removed by its pid.
    ~MacApplicationGesturesTest() override
    {
        CApplicationGestures::DisposeInstance();
        for (pid_t pid : mPids) {
            plat::RemoveScriptedApplication(pid);
        }
        ResetForeground();
        plat::SetAppKitVersionNumber(mAppKit);
    }

    // Clears the frontmost application and the identifier and previous pid cached in
    // CMacSystemState, so foreground state from an earlier test or case does not carry over into a
    // lookup.
    static void ResetForeground()
    {
        plat::SetFrontmostApplication(0, false);
        CMacSystemState::mAppIdentifier.clear();
        CMacSystemState::mPreviousAppPID = 0;
    }

    // The driver's bundle with this gesture file, then the table loaded.
    CApplicationGestures* Load(const std::optional<std::string>& gestureFile)
    {
        // The driver bundle is made inside mDir with its own bundle identifier; any gesture file
        // is copied to Contents/Resources/AppGestures.xml, the place the table reads from.
        const std::string bundle = orveltest::MakeBundle(mDir.Path(), "Glidewell", {{"CFBundleIdentifier", "com.orvel.Glidewell"}});
        if (gestureFile) {
            std::filesystem::copy_file(*gestureFile, bundle + "/Contents/Resources/AppGestures.xml");
        }
        // emplace replaces any earlier override, so ORVEL_MAIN_BUNDLE names this bundle before
        // SharedInstance is asked for the table; the test on unusable files disposes the instance
        // between its two Load calls so the second file is read.
        mMainBundle.emplace("ORVEL_MAIN_BUNDLE", bundle);
        return CApplicationGestures::SharedInstance();
    }

    // A new stand-in application in front; no version: no "CFBundleVersion".
    void Bring(const std::string& identifier, const std::optional<std::string>& version)
    {
        // Bundle name and pid both come from the count of applications brought so far, so each
        // call gets a fresh bundle and a distinct pid: the third call makes App2 with pid 4700002.
        const std::string name = "App" + std::to_string(mPids.size());
        std::map<std::string, std::string> info{{"CFBundleIdentifier", identifier}};
        if (version) {
            info["CFBundleVersion"] = *version;
        }
        plat::RunningApplication app;
        app.pid = 4700000 + static_cast<pid_t>(mPids.size());
        app.bundleIdentifier = identifier;
        app.bundlePath = orveltest::MakeBundle(mDir.Path(), name, info);
        plat::AddScriptedApplication(app);
        mPids.push_back(app.pid);
        // Putting the new pid in front is what the table's current-application lookups read, so
        // every case below first brings its own application.
        plat::SetFrontmostApplication(app.pid, true);
    }

    // Temporary directory holding the driver bundle and every application bundle made during one
    // test.
    orveltest::TempDir mDir;
    // Empty until the first Load; while set it keeps ORVEL_MAIN_BUNDLE pointing at the driver
    // bundle.
    std::optional<orveltest::ScopedEnv> mMainBundle;
    // Pids of every scripted application added, so the destructor can remove each one.
    std::vector<pid_t> mPids;

private:
    // AppKit version seen at construction, restored by the destructor.
    double mAppKit;
};

TEST_F(MacApplicationGesturesTest, LookupByForegroundApplicationAndVersion)
{
    // Clears the memory of notices already said, so the load below reports its file notices again
    // even if an earlier test said them.
    OrvNotice::ForgetSaid();
    orveltest::DiagCapture diag;
    CApplicationGestures* table = Load(Fixture("AppGestures.xml"));
    ASSERT_NE(table, nullptr);
    // The default record's version sets are refused, and so is the unknown
    // automatic behaviour: the file's, each said in one line, never asserted.
    EXPECT_TRUE(diag.Assertions().empty());
    // Only these two messages are expected at load time, in this order.
    EXPECT_EQ(diag.SyslogMessages(),
              (std::vector<std::string>{
                  "The application gestures file gives the \"others\" entry version sets; they are not read.",
                  "The application gestures file gives an automatic behaviour other than \"scroll\" and \"zoom\"; it "
                  "does nothing."}));
    // The load messages are cleared so each case below sees only what its own lookup says.
    diag.Clear();
    const std::string noBaseSet = "The application gestures file gives an application version sets but no base "
                                  "set; its versions older than every set get no gestures.";

    // Keys: the answer is a keystroke; Method: the answer is a gesture method with modifiers;
    // Invalid: the command is not valid.
    enum Expect { Keys, Method, Invalid };
    struct Case {
        const char* identifier;
        std::optional<std::string> version;
        EAppGesture gesture;
        bool alt;
        Expect expect;
        const char* keys;        // Keys: the keystroke string of the answer
        EGestureMethod method;   // Method: the method, with the modifiers below
        EModifier modifiers;
        // Expected automatic behaviour of the application in front, checked for every row,
        // whatever gesture is asked.
        ECommandType autoBehavior;
        bool noBaseSet;   // the lookup says that the entry has no base set
    };
    // Method value for rows that do not check a method.
    const auto none = eGestureMethodDisable;
    // Rows run in order and each brings a new application; the com.test.lonely rows ask 3.1, 1.9,
    // 3.1, 3.1, 1.9 so that a failed 1.9 lookup is seen not to change the 3.1 answers around it.
    const Case cases[] = {
        // Identifiers of any case; the gesture's own entry and its amount.
        {"com.test.browser", "1.0", eAppGestureZoomIn, false, Keys, "&command;+", none, eModifierNone, EZoom, false},
        {"COM.TEST.Browser", "1.0", eAppGestureZoomIn, false, Keys, "&command;+", none, eModifierNone, EZoom, false},
        // An entry without Alt takes the default record's Alt, not its own.
        {"com.test.browser", "1.0", eAppGestureZoomIn, true, Method, "", eGestureMethodWheelUp, eModifierCommand, EZoom, false},
        {"com.test.browser", "1.0", eAppGestureSwipeLeft, true, Keys, "&shift;&left;", none, eModifierNone, EZoom, false},
        {"com.test.browser", "1.0", eAppGestureScrollUp, false, Method, "", eGestureMethodWheelUp, eModifierNone, EZoom, false},
        // The default record without an Alt map: the Alt form is the command.
        {"com.test.browser", "1.0", eAppGestureScrollUp, true, Method, "", eGestureMethodWheelUp, eModifierNone, EZoom, false},
        {"com.test.browser", "1.0", eAppGestureRotateCW, false, Method, "", none, eModifierNone, EZoom, false},
        // The first key contained in the identifier, not the closest one.
        {"com.test.suite.writer.pro", "1.0", eAppGestureZoomIn, false, Keys, "s", none, eModifierNone, EScroll, false},
        {"com.test.suite.writer", "1.0", eAppGestureZoomIn, false, Keys, "w", none, eModifierNone, EScroll, false},
        // Version sets, each starting from the base set.
        {"com.test.editor", "1.9", eAppGestureZoomIn, false, Keys, "0", none, eModifierNone, EScroll, false},
        {"com.test.editor", std::nullopt, eAppGestureZoomIn, false, Keys, "0", none, eModifierNone, EScroll, false},
        {"com.test.editor", "2.0", eAppGestureZoomIn, false, Keys, "2", none, eModifierNone, EZoom, false},
        {"com.test.editor", "2.0", eAppGestureScrollUp, false, Keys, "u", none, eModifierNone, EZoom, false},
        {"com.test.editor", "2.5", eAppGestureZoomIn, false, Keys, "2", none, eModifierNone, EZoom, false},
        {"com.test.editor", "3.1", eAppGestureZoomIn, false, Keys, "3", none, eModifierNone, EScroll, false},
        // Release kind and build do not count ("3.1" reads as 3.0.1).
        {"com.test.editor", "3.0.1b2", eAppGestureZoomIn, false, Keys, "3", none, eModifierNone, EScroll, false},
        // A lone 2.0 set: the same answers whatever was asked before.
        {"com.test.lonely", "3.1", eAppGestureZoomIn, false, Keys, "l", none, eModifierNone, EScroll, false},
        {"com.test.lonely", "1.9", eAppGestureZoomIn, false, Invalid, "", none, eModifierNone, ENone, true},
        {"com.test.lonely", "3.1", eAppGestureZoomIn, false, Keys, "l", none, eModifierNone, EScroll, false},
        {"com.test.lonely", "3.1", eAppGestureScrollUp, false, Invalid, "", none, eModifierNone, EScroll, false},
        {"com.test.lonely", "1.9", eAppGestureZoomIn, false, Invalid, "", none, eModifierNone, ENone, true},
        {"com.test.pinch", "1.0", eAppGestureZoomIn, false, Keys, "&command;=", none, eModifierNone, ENone, false},
        // Only the first default record counts; a record before it is read.
        {"org.nobody.app", "1.0", eAppGestureZoomIn, false, Keys, "&command;=", none, eModifierNone, EScroll, false},
        {"com.test.early", "1.0", eAppGestureZoomIn, false, Keys, "e", none, eModifierNone, EScroll, false},
        // A record with a sub-name is never found here.
        {"com.test.tool", "1.0", eAppGestureZoomIn, false, Keys, "&command;=", none, eModifierNone, EScroll, false},
        {"org.nobody.app", "1.0", CAppGestureCommand::kAppGestureGrabberHand, false, Method, "", none, eModifierNone,
         EScroll, false},
        {"org.nobody.app", "1.0", eAppGestureMax, false, Invalid, "", none, eModifierNone, EScroll, false},
    };
    for (const Case& c : cases) {
        // The trace names the identifier, the version or "-" when there is none, the gesture key
        // and " alt", so a failure points at its row.
        SCOPED_TRACE(std::string(c.identifier) + " " + c.version.value_or("-") + " " +
                     CAppGestureCommand::GestureKey(c.gesture) + (c.alt ? " alt" : ""));
        Bring(c.identifier, c.version);
        // Notices are forgotten and captures cleared for each row, so the missing-base-set message
        // is expected again on the second lonely 1.9 row rather than being held back as already
        // said.
        OrvNotice::ForgetSaid();
        diag.Clear();
        // The command and then the behaviour are asked for the same application in front; the
        // row's message must appear once for both together.
        const CAppGestureCommand command = table->GetCommandForCurrentApplication(c.gesture, c.alt);
        EXPECT_EQ(table->GetAutoBehaviorForCurrentApplication(), c.autoBehavior);
        EXPECT_EQ(command.IsValid(), c.expect != Invalid);
        // Keystroke rows compare the whole decoded keystroke; Method rows compare only the method
        // and the keystroke's modifiers.
        if (c.expect == Keys) {
            EXPECT_TRUE(command.IsKeystroke());
            EXPECT_EQ(command.Keystroke(), Decoded(c.keys));
        } else if (c.expect == Method) {
            EXPECT_EQ(command.Method(), c.method);
            EXPECT_EQ(command.Keystroke().mModifiers, c.modifiers);
        }
        // Invalid answers are not checked for their gesture.
        if (c.expect != Invalid) {
            EXPECT_EQ(command.Gesture(), c.gesture);
        }
        // Once, for the command and the behaviour together.
        EXPECT_TRUE(diag.Assertions().empty());
        // The log must match exactly: the base-set message alone for rows marked noBaseSet,
        // nothing for the rest.
        EXPECT_EQ(diag.SyslogMessages(), c.noBaseSet ? std::vector<std::string>{noBaseSet} : std::vector<std::string>{});
    }

    // Amounts: the entry's own, else the defaults of the default record.
    Bring("com.test.browser", "1.0");
    // ZoomIn gives the entry's own 10; RotateCW's 15 and ZoomOut's 5 equal the default step
    // amounts checked in DefaultAmountsAndHelpers.
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomIn, false).Amount(), 10.0);
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureRotateCW, false).Amount(), 15.0);
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomOut, false).Amount(), 5.0);
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGesturePanLeft, false).Amount(), 1.0);
}

TEST_F(MacApplicationGesturesTest, NoUsableFileMakesEveryCommandInvalid)
{
    orveltest::TempDir files;
    // XML whose root is a map rather than an array, so it reads but cannot serve as the table.
    const std::string notArray = (files.Path() / "map.xml").string();
    {
        std::ofstream out(notArray);
        // Written inside its own scope so the stream is closed and flushed before Load copies the
        // file.
        out << R"(<?xml version="1.0"?><root type="map"><identifier>others</identifier></root>)";
    }
    // First run without a gesture file, then with the map-root file; both must give an empty table
    // and the same single notice.
    for (const std::optional<std::string>& file : {std::optional<std::string>(), std::optional<std::string>(notArray)}) {
        SCOPED_TRACE(file.value_or("no file"));
        OrvNotice::ForgetSaid();
        orveltest::DiagCapture diag;
        CApplicationGestures* table = Load(file);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->GetTable().empty());
        Bring("com.test.browser", "1.0");
        // Every gesture value from 0 to 11, in plain and Alt form, must be invalid; the value is
        // streamed so a failure names it.
        for (int g = 0; g <= 11; ++g) {
            EXPECT_FALSE(table->GetCommandForCurrentApplication(static_cast<EAppGesture>(g), false).IsValid()) << g;
            EXPECT_FALSE(table->GetCommandForCurrentApplication(static_cast<EAppGesture>(g), true).IsValid()) << g;
        }
        EXPECT_EQ(table->GetAutoBehaviorForCurrentApplication(), ENone);
        EXPECT_TRUE(diag.Assertions().empty());
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"The application gestures file has no \"others\" entry, or cannot be "
                                           "read; gestures do nothing in an application it does not name."});
        // Disposed at the end of each run so the second Load builds a new table from the other
        // file.
        CApplicationGestures::DisposeInstance();
    }
}

TEST_F(MacApplicationGesturesTest, ShippedFileServesTheDemonstrationApplications)
{
    orveltest::DiagCapture diag;
    // The shipped file must load without assertions and give exactly four records.
    CApplicationGestures* table = Load(kShippedBundle + "/Contents/Resources/AppGestures.xml");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(table->GetTable().size(), 4u);

    Bring("com.example.Skimmer", "5.2");
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomIn, false).Keystroke(), Decoded("&command;="));
    // The Alt form of ZoomIn in this application is a wheel-up method rather than a keystroke.
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomIn, true).Method(), eGestureMethodWheelUp);
    EXPECT_TRUE(table->GetCommandForCurrentApplication(eAppGestureSwipeLeft, false).IsDiscrete());

    Bring("com.example.Quillpad", "1.4");
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomIn, false).Keystroke(), Decoded("&command;+"));
    // Version 2.1.0 picks a different set than 1.4: ZoomIn turns from a keystroke into command
    // plus wheel-up with multiplier 2.
    Bring("com.example.Quillpad", "2.1.0");
    const CAppGestureCommand zoom = table->GetCommandForCurrentApplication(eAppGestureZoomIn, false);
    EXPECT_EQ(zoom.Method(), eGestureMethodWheelUp);
    EXPECT_EQ(zoom.Keystroke().mModifiers, eModifierCommand);
    EXPECT_EQ(zoom.Multiplier(), 2.0);

    Bring("com.example.Lumen", "1.0");
    EXPECT_EQ(table->GetAutoBehaviorForCurrentApplication(), EZoom);
    const CAppGestureCommand rotate = table->GetCommandForCurrentApplication(eAppGestureRotateCW, false);
    EXPECT_EQ(rotate.Keystroke(), Decoded("&command;r"));
    EXPECT_EQ(rotate.Amount(), 45.0);
    EXPECT_EQ(table->GetCommandForCurrentApplication(CAppGestureCommand::kAppGestureGrabberHand, false).MouseCommand(),
              ELeftClick);

    // An application with no version and no record of its own falls to the default record, whose
    // ZoomIn is the native gesture method.
    Bring("org.nobody.app", std::nullopt);
    EXPECT_EQ(table->GetCommandForCurrentApplication(eAppGestureZoomIn, false).Method(), eGestureMethodNativeGesture);
    EXPECT_TRUE(diag.Assertions().empty());
}

// Straight from a tree: what the file cannot be read for above.
CSettingsArrayPtr ReadArray(const std::string& xml)
{
    // Parses an XML buffer into a settings object and casts it to an array, so tests can pass
    // LoadFromSettings a table directly without any file.
    return CSettingsArray::CastToArray(CSettingsObject::ReadFromXMLBuffer(xml));
}

TEST_F(MacApplicationGesturesTest, AnEmptyIdentifierCatchesEveryApplicationWithoutARecord)
{
    CApplicationGestures* table = Load(std::nullopt);
    ASSERT_NE(table, nullptr);
    // Three records: the default "others", one with an empty identifier whose ZoomIn is the
    // keystroke z, and com.test.own with no gesture entries.
    table->LoadFromSettings(ReadArray(R"(<root type="array">)"
                                      R"(<ArrayElement><identifier>others</identifier></ArrayElement>)"
                                      R"(<ArrayElement><identifier></identifier>)"
                                      R"(<ZoomIn><keystroke type="kestring">z</keystroke></ZoomIn></ArrayElement>)"
                                      R"(<ArrayElement><identifier>com.test.own</identifier></ArrayElement>)"
                                      R"(</root>)"));
    const auto zoomIn = [&](const std::string& identifier) {
        // mCommands.at throws if the answered set has no ZoomIn entry, which fails the test
        // instead of reading past the map.
        const auto& set = table->GetAppCommands(identifier, "", false, "1.0");
        return set.mCommands.at(eAppGestureZoomIn);
    };
    // A record matches when its key is contained in the identifier, as the suite.writer rows show,
    // and the empty key is contained in any identifier, so org.any.app gets z.
    EXPECT_EQ(zoomIn("org.any.app").Keystroke(), Decoded("z"));
    // com.test.own has its own record, which wins over the empty one even without a ZoomIn entry,
    // so its ZoomIn is disabled.
    EXPECT_TRUE(zoomIn("com.test.own").IsDisabled());
    // No identifier at all goes to the default record.
    EXPECT_TRUE(zoomIn("").IsDisabled());
    // Lookups add nothing to the table.
    EXPECT_EQ(table->GetTable().size(), 3u);
}

// The answer is kept between amounts, yet follows every change of what is
// in front: the same process relaunched as another version, another
// application and back, and the table read again.
TEST_F(MacApplicationGesturesTest, TheKeptAnswerFollowsTheApplicationInFront)
{
    CApplicationGestures* table = Load(Fixture("AppGestures.xml"));
    ASSERT_NE(table, nullptr);
    const auto zoomIn = [&] { return table->GetCommandForCurrentApplication(eAppGestureZoomIn, false).Keystroke(); };
    Bring("com.test.editor", "2.0");
    // The pid is kept so the same process can be registered again below with a newer bundle.
    const pid_t editor = mPids.back();
    EXPECT_EQ(zoomIn(), Decoded("2"));
    // Asking twice gives the same answer; the second call exercises the kept answer.
    EXPECT_EQ(zoomIn(), Decoded("2"));

    // Same pid and identifier, only the bundle now reports 3.1; nothing else changes, so the "3"
    // answer shows the version is read again for the process in front.
    plat::RunningApplication newer;
    newer.pid = editor;
    newer.bundleIdentifier = "com.test.editor";
    newer.bundlePath = orveltest::MakeBundle(mDir.Path(), "Newer",
                                             {{"CFBundleIdentifier", "com.test.editor"}, {"CFBundleVersion", "3.1"}});
    plat::AddScriptedApplication(newer);
    EXPECT_EQ(zoomIn(), Decoded("3"));

    Bring("com.test.browser", "1.0");
    EXPECT_EQ(zoomIn(), Decoded("&command;+"));
    // The editor returns to the front under its old pid and still answers with the 3.1 set.
    plat::SetFrontmostApplication(editor, true);
    EXPECT_EQ(zoomIn(), Decoded("3"));

    // Loading a new table must drop the kept answer: the editor now has no record and gets the
    // default record's o.
    table->LoadFromSettings(ReadArray(R"(<root type="array">)"
                                      R"(<ArrayElement><identifier>others</identifier>)"
                                      R"(<ZoomIn><keystroke type="kestring">o</keystroke></ZoomIn></ArrayElement>)"
                                      R"(</root>)"));
    EXPECT_EQ(zoomIn(), Decoded("o"));
}

TEST_F(MacApplicationGesturesTest, DefaultAmountsAndHelpers)
{
    CApplicationGestures* table = Load(std::nullopt);
    ASSERT_NE(table, nullptr);
    // Default steps: 5 for ZoomOut, 15 for rotation, 1 for swipes; rotation threshold 360, other
    // thresholds 0, multiplier and granularity 1, not discrete.
    EXPECT_EQ(table->GetDefaultStepAmount(eAppGestureZoomOut), 5.0);
    EXPECT_EQ(table->GetDefaultStepAmount(eAppGestureRotateCW), 15.0);
    EXPECT_EQ(table->GetDefaultStepAmount(eAppGestureSwipeLeft), 1.0);
    EXPECT_EQ(table->GetDefaultThresholdAmount(eAppGestureRotateCCW), 360.0);
    EXPECT_EQ(table->GetDefaultThresholdAmount(eAppGestureZoomIn), 0.0);
    EXPECT_EQ(table->GetDefaultMultiplierAmount(eAppGestureZoomIn), 1.0);
    EXPECT_EQ(table->GetDefaultGranularity(eAppGestureZoomIn), 1.0);
    EXPECT_FALSE(table->GetDefaultDiscrete(eAppGestureZoomIn));

    // The identifier, sub-name and platform are lowercased and joined as identifier<sub|platform,
    // with :metro when the flag is set; with empty sub-name and platform only the lowercased
    // identifier remains.
    EXPECT_EQ(Gestures::MakeExtendedIdentifier("Com.App", "Tool", "OSX", true), "com.app<tool|osx:metro");
    EXPECT_EQ(Gestures::MakeExtendedIdentifier("Com.App", "", "", false), "com.app");
    // CompareVersions returns -1, 0 or 1 and ignores release kind and build, so 2.1.0b3 equals
    // 2.1.0.
    EXPECT_EQ(Gestures::CompareVersions(FileVersion("2.1.0b3"), FileVersion("2.1.0")), 0);
    EXPECT_EQ(Gestures::CompareVersions(FileVersion("2.1.1"), FileVersion("2.1.0")), 1);
    EXPECT_EQ(Gestures::CompareVersions(FileVersion("1.9.9"), FileVersion("2.0.0")), -1);
    // With no gesture file in the bundle the XML path is empty.
    EXPECT_EQ(table->GetAppGesturesXMLPath(), "");
    // Only the last path component of the OEM defaults path is checked.
    EXPECT_EQ(MacPaths::LastPathComponent(table->GetOEMDefaultsPath()), "com.dovododavar.defaults.xml");
}

// A driver root whose touch-device manager answers the rotation threshold.
class FakeManager : public CEventPacketRouter {
public:
    // Holds the rotation threshold in degrees that this manager hands back.
    explicit FakeManager(double degrees) : mDegrees(degrees) {}
    CEventPacketRouter* GetChild(const OBJECT_KEY&) override { return nullptr; }
    // Any command sent to the manager gets the stored degrees packed into its event.
    void PerformEventCommand(CEventPacket& event) override { event.PackData_(mDegrees); }

private:
    double mDegrees;
};

class FakeRoot : public CEventPacketRouter {
public:
    explicit FakeRoot(double degrees) : mManager(degrees) {}
    CEventPacketRouter* GetChild(const OBJECT_KEY& key) override
    {
        // Only the key with identifier EObjectIDTDMgr reaches the fake manager; every other child
        // lookup gets nullptr.
        return key.Identifier() == EObjectIDTDMgr ? &mManager : nullptr;
    }
    void PerformEventCommand(CEventPacket&) override {}

private:
    FakeManager mManager;
};

TEST_F(MacApplicationGesturesTest, OEMRotationThreshold)
{
    CApplicationGestures* table = Load(std::nullopt);
    ASSERT_NE(table, nullptr);
    orveltest::DiagCapture diag;
    // With no root there is no manager to ask, which raises exactly this one assertion.
    table->LoadOEMDefaults(nullptr);
    EXPECT_TRUE(diag.AssertionsAre({"\"Could not get CTDManager\""}));

    FakeRoot zero(0.0);
    // A threshold of 0 from the manager leaves the default rotation threshold at 360.
    table->LoadOEMDefaults(&zero);
    EXPECT_EQ(table->GetDefaultThresholdAmount(eAppGestureRotateCW), 360.0);
    FakeRoot quarter(90.0);
    // LoadApplicationData reads the OEM threshold too: the 90 from the manager replaces the
    // rotation default, while PanLeft keeps 0.
    table->LoadApplicationData(&quarter);
    EXPECT_EQ(table->GetDefaultThresholdAmount(eAppGestureRotateCW), 90.0);
    EXPECT_EQ(table->GetDefaultThresholdAmount(eAppGesturePanLeft), 0.0);
}

} // namespace
