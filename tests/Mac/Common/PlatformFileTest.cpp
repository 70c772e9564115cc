/*
 * Tests PlatformFile, which reads an XML platform file and sets what the plat layer reports:
 * displays, console user, session, power, frontmost application, system version, keyboard,
 * sensors, and where events and window snapshots go. ApplyFile and ApplyFromEnvironment check the
 * whole file first and then either apply all of it, replacing what an earlier file set, or refuse
 * it with path, line and reason and change nothing. StartRecordings plays sensor recordings and
 * timed events on the main loop in virtual time from the manual clock, and the recordings-ended
 * handler is told once when all of them are done. ReportTap opens a plugged sensor as a driver
 * would and keeps each report, so tests compare the delivered bytes with the recording.
 */
#include "Mac/Common/PlatformFile.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/Displays.h"
#include "Platform/HidDevice.h"
#include "Platform/KeyboardLayouts.h"
#include "Platform/Power.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "Platform/Windows.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The demonstration files live in the resources folder, reached by going three levels up from the
// test fixtures folder.
constexpr const char* kDemoFolder = ORVEL_TEST_FIXTURES "/../../../resources/demo";

// Three reports, 10 ms apart.
const char* const kShortRecording = "OrvelRecording 1\n"
                                    "device vendor=0xf3a1 product=0xd1 location=0x14200000 usage=1 usage-page=0xff00\n"
                                    "max-input-report-size 4\n"
                                    "reports\n"
                                    "0 02 01\n"
                                    "10 02 02\n"
                                    "20 02 03\n";

// One pass of the main loop; recordings, events and plugs advance only when the loop is served.
void Serve()
{
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

// A driver-side handle on a registry entry that keeps what arrives.
class ReportTap {
public:
    // Sets up a driver-side client in this order: async port, event source added to the main loop
    // in the common modes, an open with Seize, then the report handler. The handler copies the
    // first length bytes of the shared 64-byte buffer into a new vector, so each report is kept as
    // it arrived.
    explicit ReportTap(const plat::RegistryEntryRef& entry) : mHid(plat::HidDeviceInterface::Create(entry))
    {
        EXPECT_EQ(mHid->CreateAsyncPort(), plat::kIOSuccess);
        EXPECT_EQ(mHid->CreateAsyncEventSource(&mSource), plat::kIOSuccess);
        plat::RunLoop::Main().AddSource(mSource, plat::kCommonRunLoopModes);
        EXPECT_EQ(mHid->Open(plat::HidOpenMode::Seize), plat::kIOSuccess);
        mHid->SetInterruptReportHandler(mBuffer, sizeof mBuffer, [this](plat::IOResult, uint32_t length) {
            reports.emplace_back(mBuffer, mBuffer + length);
        });
    }
    // Invalidates the source so the main loop stops calling the handler, which captures this.
    ~ReportTap() { mSource->Invalidate(); }
    // Copies are deleted because the handler captures this and the address of mBuffer, which a
    // copy would not own.
    ReportTap(const ReportTap&) = delete;
    ReportTap& operator=(const ReportTap&) = delete;

    std::vector<std::vector<uint8_t>> reports;

private:
    std::unique_ptr<plat::HidDeviceInterface> mHid;
    std::shared_ptr<plat::RunLoopSource> mSource;
    uint8_t mBuffer[64] = {};
};

class PlatformFileTest : public ::testing::Test {
protected:
    // Saves the AppKit version, double-click interval and keyboard type before the test, because
    // platform files change them; the destructor puts them back. Both ends also reset PlatformFile
    // and the platform settings, so no test sees another's file.
    PlatformFileTest()
        : mAppKit(plat::AppKitVersionNumber()), mDoubleClick(plat::DoubleClickInterval()),
          mKeyboardType(plat::KeyboardType())
    {
        PlatformFile::Reset();
        ResetStandIns();
        // Every test's folder holds short.recording, which the Sensor helper names.
        Write("short.recording", kShortRecording);
    }
    ~PlatformFileTest() override
    {
        PlatformFile::Reset();
        ResetStandIns();
        plat::SetAppKitVersionNumber(mAppKit);
        plat::SetDoubleClickInterval(mDoubleClick);
        plat::SetKeyboardType(mKeyboardType);
    }
    // Puts displays, console user, session and power back to their defaults, clears the keyboard
    // layout and frontmost application, and removes PID 4242, the application the files name.
    static void ResetStandIns()
    {
        plat::ResetDisplays();
        plat::ResetConsoleUser();
        plat::ResetSession();
        plat::ResetPower();
        plat::SetCurrentKeyboardLayout(nullptr);
        plat::SetFrontmostApplication(0, false);
        plat::RemoveScriptedApplication(4242);
    }

    // Writes into the test's own temporary folder and returns the full path. Relative names in a
    // platform file resolve against that folder, which is how short.recording and events.jsonl are
    // found.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = mDir.Str() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // A platform file with the given body inside its root, in the folder.
    std::string WriteFile(const std::string& body) const
    {
        return Write("test.platform.xml", "<?xml version=\"1.0\"?>\n<root type=\"map\">\n" + body + "</root>\n");
    }

    std::vector<DeviceInfo> Sensors() const
    {
        // Finds every registered device whose vendor matches ORVEL_VENDOR_ID, so it lists only the
        // sensors a platform file has plugged.
        return IOUtils::FindMatchedDevices(IOUtils::CreateMatchingCriteria(ORVEL_VENDOR_ID));
    }

    // Members are built in declaration order, so the manual clock exists before the registry and
    // is torn down after it.
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::TempDir mDir;
    const double mAppKit;
    const double mDoubleClick;
    const uint8_t mKeyboardType;
};

std::string Sensor(const std::string& extra = "")
{
    return "<Sensors type=\"array\"><ArrayElement type=\"map\">\n"
           "<Recording type=\"string\">short.recording</Recording>\n" +
           extra + "</ArrayElement></Sensors>\n";
}

TEST_F(PlatformFileTest, MalformedFilesAreRefusedWithTheLineAndNothingIsApplied)
{
    Write("junk.recording", "OrvelRecording 1\nbogus line\n");
    // Has a device and a reports line, but only a comment after it, so the recording has no
    // reports.
    Write("silent.recording", "OrvelRecording 1\ndevice vendor=0xf3a1 product=0xd1 location=1 usage=1 "
                              "usage-page=0xff00\nreports\n# nothing recorded\n");
    ::mkdir((mDir.Str() + "/folder.recording").c_str(), 0700);
    // The body starts on line 3; every file first sets valid displays (or,
    // when it is about displays, the session), so a refused file that
    // applied anything would show.
    const std::string displays = "<Displays type=\"array\"><ArrayElement type=\"map\">"
                                 "<Width type=\"integer\">800</Width><Height type=\"integer\">600</Height>"
                                 "</ArrayElement></Displays>\n";
    const std::string session = "<SessionActive type=\"bool\">false</SessionActive>\n";
    struct Case {
        std::string body;   // after the first line (line 4 on)
        int line;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {"<Bogus type=\"integer\">1</Bogus>\n", 4, "unknown key \"Bogus\" in the platform file"},
        {"<QuitWhenRecordingsEnd type=\"bool\">true</QuitWhenRecordingsEnd>\n<QuitWhenRecordingsEnd "
         "type=\"bool\">false</QuitWhenRecordingsEnd>\n",
         5, "\"QuitWhenRecordingsEnd\" is given twice in the platform file (first at line 4)"},
        {"<KeyboardType type=\"integer\">4x</KeyboardType>\n", 4, "\"KeyboardType\" is no integer: \"4x\""},
        {"<KeyboardType type=\"integer\">256</KeyboardType>\n", 4, "must be from 0 to 255, not 256"},
        {"<DoubleClickInterval type=\"double\">fast</DoubleClickInterval>\n", 4, "is no number: \"fast\""},
        {"<DoubleClickInterval type=\"double\">nan</DoubleClickInterval>\n", 4, "is no number"},
        {"<OSVersionCode type=\"integer\">1015</OSVersionCode>\n", 4, "\"OSVersionCode\" must be one of"},
        {"<QuitWhenRecordingsEnd type=\"string\">true</QuitWhenRecordingsEnd>\n", 4, "must be of type bool, not string"},
        {"<SessionActive type=\"bool\">maybe</SessionActive>\n", 4, "must be true or false, not \"maybe\""},
        {"<ConsoleUser type=\"string\">root</ConsoleUser>\n", 4, "must be \"self\", \"nobody\" or a map"},
        {"<ConsoleUser type=\"map\">\n<Name type=\"string\">x</Name>\n<UID type=\"integer\">0</UID>\n</ConsoleUser>\n",
         6, "\"UID\" must be from 1"},
        {"<ConsoleUser type=\"map\"><Name type=\"string\">x</Name></ConsoleUser>\n", 4,
         "a console user needs \"UID\""},
        {"<Displays type=\"array\">\n<Display type=\"map\"/>\n</Displays>\n", 5, "must be an ArrayElement"},
        {"<EventLog type=\"string\"></EventLog>\n", 4, "\"EventLog\" is empty"},
        {"<Sensors type=\"array\">\n<ArrayElement type=\"map\">\n<Recording type=\"string\">missing.recording"
         "</Recording>\n</ArrayElement>\n</Sensors>\n",
         6, "recording \"missing.recording\": cannot open"},
        {"<Sensors type=\"array\">\n<ArrayElement type=\"map\">\n<Recording type=\"string\">junk.recording"
         "</Recording>\n</ArrayElement>\n</Sensors>\n",
         6, "recording \"junk.recording\" is not a recording: line 2"},
        {"<Sensors type=\"array\"><ArrayElement type=\"map\">\n<Recording type=\"string\">folder.recording"
         "</Recording></ArrayElement></Sensors>\n",
         5, "is not a regular file"},
        {"<Sensors type=\"array\">\n<ArrayElement type=\"map\"/>\n</Sensors>\n", 5, "a sensor needs \"Recording\""},
        {"<Sensors type=\"array\">\n<ArrayElement type=\"map\">\n<Recording type=\"string\">silent.recording"
         "</Recording>\n</ArrayElement>\n</Sensors>\n",
         6, "recording \"silent.recording\" has no reports after its \"reports\" line"},
        {Sensor("<Pace type=\"string\">slow</Pace>\n"), 6, "\"Pace\" must be Original, Virtual or AsFastAsPossible"},
        {Sensor("<Speed type=\"double\">2</Speed>\n"), 6, "unknown key \"Speed\" in a sensor"},
        {Sensor("<LocationID type=\"integer\">-1</LocationID>\n"), 6, "\"LocationID\" must be from 0"},
        {Sensor("<VersionNumber type=\"integer\">0x10000</VersionNumber>\n"), 6, "\"VersionNumber\" must be from 0"},
        {Sensor("<TabletSystemID type=\"integer\">-1</TabletSystemID>\n"), 6, "\"TabletSystemID\" must be from 0 to 32767"},
        {Sensor("<TabletSystemID type=\"integer\">0x8000</TabletSystemID>\n"), 6, "\"TabletSystemID\" must be from 0"},
        {"<Events type=\"array\">\n<ArrayElement type=\"map\">\n<At type=\"double\">1</At>\n"
         "<Event type=\"string\">Reboot</Event>\n</ArrayElement>\n</Events>\n",
         7, "unknown event \"Reboot\""},
        {"<Events type=\"array\">\n<ArrayElement type=\"map\">\n<Event type=\"string\">SystemWillSleep</Event>\n"
         "</ArrayElement>\n</Events>\n",
         5, "an event needs \"At\""},
        {"<Events type=\"array\">\n<ArrayElement type=\"map\">\n<At type=\"double\">-1</At>\n"
         "<Event type=\"string\">SystemWillSleep</Event>\n</ArrayElement>\n</Events>\n",
         6, "\"At\" must be from 0"},
        {"<Events type=\"array\">\n<ArrayElement type=\"map\">\n<At type=\"double\">1</At>\n"
         "<Event type=\"string\">SystemWillSleep</Event>\n<ConsoleUser>self</ConsoleUser>\n</ArrayElement>\n"
         "</Events>\n",
         8, "a SystemWillSleep event takes no \"ConsoleUser\""},
        {"<Events type=\"array\">\n<ArrayElement type=\"map\">\n<At type=\"double\">1</At>\n"
         "<Event type=\"string\">FrontmostApplication</Event>\n</ArrayElement>\n</Events>\n",
         5, "a FrontmostApplication event needs \"Application\""},
        {"<Displays type=\"array\">\n<ArrayElement type=\"map\"><Width type=\"integer\">8</Width>"
         "<Height type=\"integer\">6</Height></ArrayElement>\n<ArrayElement type=\"map\"><ID type=\"integer\">1</ID>"
         "<Width type=\"integer\">8</Width><Height type=\"integer\">6</Height></ArrayElement>\n</Displays>\n",
         6, "display ID 1 is used twice (first at line 5)"},
        {"<Displays type=\"array\">\n<ArrayElement type=\"map\"><Width type=\"integer\">8</Width>"
         "<Height type=\"integer\">6</Height>\n<Rotation type=\"integer\">45</Rotation></ArrayElement>\n</Displays>\n",
         6, "\"Rotation\" must be 0, 90, 180 or 270"},
        {"<Displays type=\"array\">\n<ArrayElement type=\"map\"><Height type=\"integer\">6</Height>"
         "</ArrayElement>\n</Displays>\n",
         5, "a display needs \"Width\""},
        {"<KeyboardLayout type=\"string\">missing.layout</KeyboardLayout>\n", 4,
         "keyboard layout \"missing.layout\": cannot open"},
        {"<EventLog type=\"string\">a & b</EventLog>\n", 4, "not well-formed XML"},
    };
    for (const Case& c : cases) {
        // A case with its own Displays gets the session line instead of the displays line, so it
        // is not refused for giving Displays twice.
        const bool aboutDisplays = c.body.find("<Displays") != std::string::npos;
        const std::string path = WriteFile((aboutDisplays ? session : displays) + c.body);
        std::string error;
        EXPECT_FALSE(PlatformFile::ApplyFile(path, error)) << c.body;
        // Errors start with "path:line: ", so a caller can jump to the spot.
        const std::string prefix = path + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
        EXPECT_EQ(plat::Displays().size(), 1u);
        EXPECT_EQ(plat::GetDisplayBounds(plat::kDefaultDisplayID), (plat::DisplayBounds{0, 0, 1920, 1080}));
        EXPECT_TRUE(plat::IsSessionActive());
        EXPECT_TRUE(Sensors().empty());
    }

    const std::string wrongRoot = Write("root.xml", "<?xml version=\"1.0\"?>\n\n<settings type=\"map\"/>\n");
    std::string error;
    EXPECT_FALSE(PlatformFile::ApplyFile(wrongRoot, error));
    EXPECT_EQ(error, wrongRoot + ":3: the root element must be \"root\", not \"settings\"");
    // A path that does not exist and a folder are both refused before any XML is read.
    EXPECT_FALSE(PlatformFile::ApplyFile(mDir.Str() + "/absent.xml", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(PlatformFile::ApplyFile(mDir.Str(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(PlatformFileTest, AGoodFileSetsUpTheStandIns)
{
    const std::string path = WriteFile(
        "<Displays type=\"array\">\n"
        "<ArrayElement type=\"map\"><ID type=\"integer\">7</ID><Width type=\"integer\">2560</Width>"
        "<Height type=\"integer\">1440</Height><ProductName type=\"string\">Studio</ProductName></ArrayElement>\n"
        "<ArrayElement type=\"map\"><Left type=\"integer\">-1080</Left><Top type=\"integer\">-200</Top>"
        "<Width type=\"integer\">1080</Width><Height type=\"integer\">1920</Height>"
        "<Rotation type=\"integer\">90</Rotation></ArrayElement>\n"
        "</Displays>\n"
        "<ConsoleUser type=\"map\"><Name type=\"string\">visitor</Name><UID type=\"integer\">5001</UID>"
        "<GID type=\"integer\">20</GID></ConsoleUser>\n"
        "<SessionActive type=\"bool\">false</SessionActive>\n"
        "<FrontmostApplication type=\"map\"><PID type=\"integer\">4242</PID>"
        "<BundleIdentifier type=\"string\">com.example.Sketch</BundleIdentifier></FrontmostApplication>\n"
        "<OSVersionCode type=\"integer\">1050</OSVersionCode>\n"
        "<DoubleClickInterval type=\"double\">0.3</DoubleClickInterval>\n"
        "<KeyboardLayout type=\"string\">DeadKey</KeyboardLayout>\n"
        "<KeyboardType type=\"integer\">0x29</KeyboardType>\n" +
        Sensor("<LocationID type=\"integer\">0x14300000</LocationID>\n"
               "<VersionNumber type=\"integer\">0x0102</VersionNumber>\n") +
        "<EventLog type=\"string\">events.jsonl</EventLog>\n"
        "<WindowSnapshots type=\"string\">shots</WindowSnapshots>\n"
        "<QuitWhenRecordingsEnd type=\"bool\">true</QuitWhenRecordingsEnd>\n");
    // ApplyFromEnvironment takes the file's path from ORVEL_PLATFORM_FILE.
    orveltest::ScopedEnv env("ORVEL_PLATFORM_FILE", path);
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFromEnvironment(error)) << error;

    uint32_t count = 0;
    plat::DisplayID ids[4] = {};
    ASSERT_EQ(plat::GetActiveDisplayList(4, ids, &count), plat::kDisplaySuccess);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 7u);
    // The second display gives no ID, so it is numbered 2 by its place.
    EXPECT_EQ(ids[1], 2u);   // its place in the list
    EXPECT_EQ(plat::GetDisplayBounds(7), (plat::DisplayBounds{0, 0, 2560, 1440}));
    EXPECT_EQ(plat::GetDisplayProductNames(7)->begin()->second, "Studio");
    // A display without Rotation has no transform; the one with 90 gets RotationTransform(90).
    EXPECT_FALSE(plat::GetDisplayTransform(7).has_value());
    EXPECT_EQ(plat::GetDisplayBounds(2), (plat::DisplayBounds{-1080, -200, 1080, 1920}));
    EXPECT_EQ(plat::GetDisplayTransform(2), plat::RotationTransform(90));

    const plat::ConsoleUserAnswer console = plat::QueryConsoleUser("test");
    EXPECT_EQ(console.user.name, "visitor");
    EXPECT_EQ(console.user.uid, 5001u);
    EXPECT_EQ(console.user.gid, 20u);
    EXPECT_FALSE(plat::IsSessionActive());
    EXPECT_EQ(plat::Frontmost().pid, 4242);
    EXPECT_EQ(plat::RunningApplicationWithPID(4242)->bundleIdentifier, std::optional<std::string>("com.example.Sketch"));
    // The OSVersionCode value becomes the system version that OSUtils reports.
    EXPECT_EQ(OSUtils::GetSystemVersion(), 1050);
    EXPECT_EQ(plat::DoubleClickInterval(), 0.3);
    EXPECT_EQ(*plat::CurrentKeyboardLayout(), plat::BuildDeadKeyKeyboardLayout());
    // Integers may be written in hex: 0x29 is read as 41.
    EXPECT_EQ(plat::KeyboardType(), 0x29);

    // The sensor is there before the driver starts, with the location the
    // file gives it.
    const std::vector<DeviceInfo> sensors = Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0].productID, 0xD1u);
    EXPECT_EQ(sensors[0].locationID, 0x14300000u);
    int16_t version = 0;
    // The single registry entry carries the VersionNumber the file gave, 0x0102, as a device
    // property.
    ASSERT_TRUE(IOUtils::GetNumericValueForDeviceProperty(mRegistry->Entries().at(0), "VersionNumber", &version));
    EXPECT_EQ(version, 0x0102);

    // Both relative names are joined to the folder that holds the platform file.
    EXPECT_EQ(PlatformFile::EventLogPath(), mDir.Str() + "/events.jsonl");
    EXPECT_EQ(plat::WindowSnapshotFolder(), mDir.Str() + "/shots");
    EXPECT_TRUE(PlatformFile::QuitWhenRecordingsEnd());

    // Applying another file replaces the first one's sensors and settings.
    const std::string second = Write("second.platform.xml", "<root type=\"map\"><EventLog type=\"string\">-</EventLog></root>");
    ASSERT_TRUE(PlatformFile::ApplyFile(second, error)) << error;
    // Whatever the first file set and the second leaves out goes back to its default: no sensors,
    // no snapshot folder and no quitting.
    EXPECT_TRUE(Sensors().empty());
    EXPECT_EQ(PlatformFile::EventLogPath(), "-");
    EXPECT_EQ(plat::WindowSnapshotFolder(), std::nullopt);
    EXPECT_FALSE(PlatformFile::QuitWhenRecordingsEnd());

    // A file without a folder takes the environment's as the file is applied.
    {
        // The environment is read while the file is applied; the folder it gives stays after the
        // variable is gone again.
        const orveltest::ScopedEnv snapshots("ORVEL_WINDOW_SNAPSHOTS", mDir.Str() + "/from-environment");
        ASSERT_TRUE(PlatformFile::ApplyFile(second, error)) << error;
    }
    EXPECT_EQ(plat::WindowSnapshotFolder(), mDir.Str() + "/from-environment");
}

TEST_F(PlatformFileTest, EveryOSVersionCodeIsTheSystemsVersion)
{
    // Covers the nine codes from 1000 to 1080 in steps of 10, each accepted and reported back
    // unchanged.
    for (int code = 1000; code <= 1080; code += 10) {
        const std::string path = WriteFile("<OSVersionCode type=\"integer\">" + std::to_string(code) + "</OSVersionCode>\n");
        std::string error;
        ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
        EXPECT_EQ(OSUtils::GetSystemVersion(), code);
    }
}

// No platform file leaves the stand-ins as they are; a file named but empty
// (most likely not the one meant) is refused, and changes nothing either.
TEST_F(PlatformFileTest, NoFileChangesNothingAndAnEmptyOneIsRefused)
{
    std::string error;
    {
        // A null value unsets the variable, so there is no file and the call succeeds without
        // changing anything.
        orveltest::ScopedEnv env("ORVEL_PLATFORM_FILE", nullptr);
        EXPECT_TRUE(PlatformFile::ApplyFromEnvironment(error)) << error;
    }
    for (const char* blank : {"", "\n", " \t\r\n\n"}) {
        const std::string path = Write("empty.xml", blank);
        orveltest::ScopedEnv env("ORVEL_PLATFORM_FILE", path);
        EXPECT_FALSE(PlatformFile::ApplyFromEnvironment(error));
        EXPECT_EQ(error, path + ":1: the platform file is empty");
    }
    // The refusals left the defaults: one display, the process's own user as console user, no
    // event log and no quitting.
    EXPECT_EQ(plat::Displays().size(), 1u);
    EXPECT_EQ(plat::QueryConsoleUser("test").user.uid, plat::ProcessUser().uid);
    EXPECT_EQ(PlatformFile::EventLogPath(), "");
    EXPECT_FALSE(PlatformFile::QuitWhenRecordingsEnd());
}

TEST_F(PlatformFileTest, RecordingsStartOnStartRecordingsAtVirtualTimeAndTheEndIsTold)
{
    const std::string path = WriteFile(Sensor() + "<QuitWhenRecordingsEnd type=\"bool\">true</QuitWhenRecordingsEnd>\n");
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
    int ended = 0;
    // The handler counts how often the end of the script is told; it must reach 1 and stay there.
    PlatformFile::SetRecordingsEndedHandler([&] { ++ended; });

    const std::vector<plat::RegistryEntryRef> entries = mRegistry->Entries();
    ASSERT_EQ(entries.size(), 1u);
    // The tap opens the sensor before playback, so no report can be missed.
    ReportTap tap(entries[0]);
    // Nothing plays before the driver says it runs.
    mClock.AdvanceSeconds(5);
    Serve();
    EXPECT_TRUE(tap.reports.empty());

    // The report at 0 ms is due the moment playback starts and arrives in the first pass.
    PlatformFile::StartRecordings();
    Serve();
    EXPECT_EQ(tap.reports, (std::vector<std::vector<uint8_t>>{{0x02, 0x01}}));
    // The second report is due at 10 ms, which is 10,000,000 ns; one nanosecond short of that, it
    // must not play.
    mClock.Advance(10'000'000 - 1);
    Serve();
    EXPECT_EQ(tap.reports.size(), 1u);
    // Exactly at 10 ms it plays, which shows reports follow the recorded times in virtual time.
    mClock.Advance(1);
    Serve();
    EXPECT_EQ(tap.reports.size(), 2u);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(PlatformFile::RecordingsEnded());
    // At 20 ms the third report is due; the last report and the end notice have both come by the
    // second pass.
    mClock.Advance(10'000'000);
    Serve();
    Serve();
    EXPECT_EQ(tap.reports.size(), 3u);
    // The sensor went away at the end of its recording, and the driver hears
    // that the script is over once.
    EXPECT_TRUE(mRegistry->Entries().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(PlatformFile::RecordingsEnded());
    // Starting again after the end neither replays the recording nor tells the end a second time.
    PlatformFile::StartRecordings();
    mClock.AdvanceSeconds(1);
    Serve();
    EXPECT_EQ(ended, 1);
}

TEST_F(PlatformFileTest, TimedEventsAndLatePlugsHappenInOrderAndTheEndWaitsForThem)
{
    // The sensor is plugged at 2 seconds, plays its reports as fast as the loop runs and stays
    // plugged afterwards. The events are listed out of time order and two use integer times; they
    // still happen by time: 1, 1.5, 1.5, 3, 3.
    const std::string path = WriteFile(
        Sensor("<PlugAt type=\"double\">2</PlugAt>\n<Pace type=\"string\">AsFastAsPossible</Pace>\n"
               "<UnplugAtEnd type=\"bool\">false</UnplugAtEnd>\n") +
        "<Events type=\"array\">\n"
        "<ArrayElement type=\"map\"><At type=\"double\">1.5</At>"
        "<Event type=\"string\">SessionDidResignActive</Event>"
        "<ConsoleUser type=\"map\"><Name type=\"string\">other</Name><UID type=\"integer\">5002</UID></ConsoleUser>"
        "</ArrayElement>\n"
        "<ArrayElement type=\"map\"><At type=\"double\">1</At><Event type=\"string\">SystemWillSleep</Event>"
        "</ArrayElement>\n"
        "<ArrayElement type=\"map\"><At type=\"double\">1.5</At><Event type=\"string\">SystemHasPoweredOn</Event>"
        "</ArrayElement>\n"
        "<ArrayElement type=\"map\"><At type=\"integer\">3</At><Event type=\"string\">SessionDidBecomeActive</Event>"
        "<ConsoleUser type=\"string\">self</ConsoleUser></ArrayElement>\n"
        "<ArrayElement type=\"map\"><At type=\"integer\">3</At><Event type=\"string\">FrontmostApplication</Event>"
        "<Application type=\"map\"><PID type=\"integer\">4242</PID></Application></ArrayElement>\n"
        "</Events>\n");
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
    EXPECT_TRUE(mRegistry->Entries().empty());   // plugged later

    // Power messages as a registration hears them.
    std::vector<uint32_t> power;
    std::shared_ptr<plat::PowerNotificationPort> port;
    plat::PowerNotifier notifier = 0;
    // The callback gets the power vector back as its refcon and records each message; a zero
    // return would mean the registration failed.
    ASSERT_NE(plat::RegisterForSystemPower(
                  &power, &port,
                  [](void* refcon, plat::PowerConnection, uint32_t message, intptr_t) {
                      static_cast<std::vector<uint32_t>*>(refcon)->push_back(message);
                  },
                  &notifier),
              0u);
    // Power messages are delivered through the port's source, so it must be on the main loop
    // before anything is served.
    plat::RunLoop::Main().AddSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    std::vector<std::string> session;
    // Records each session notice with the console user's UID at that moment, which shows that an
    // event's ConsoleUser is set before observers hear the event.
    plat::WorkspaceNotificationCenter().AddObserver(&session, std::nullopt, [&](const plat::Notification& n) {
        session.push_back(n.name + " uid " + std::to_string(plat::QueryConsoleUser("test").user.uid));
    });
    int ended = 0;
    PlatformFile::SetRecordingsEndedHandler([&] { ++ended; });

    PlatformFile::StartRecordings();
    Serve();
    mClock.AdvanceSeconds(1);
    Serve();
    // At 1 second only the sleep message has come; the 1.5-second events are not due yet.
    EXPECT_EQ(power, std::vector<uint32_t>{plat::kPowerMessageSystemWillSleep});
    // At 1.5 seconds the power-on message follows the sleep, and the session resigns with user
    // 5002 as console user.
    mClock.AdvanceSeconds(0.5);
    Serve();
    EXPECT_EQ(power, (std::vector<uint32_t>{plat::kPowerMessageSystemWillSleep, plat::kPowerMessageSystemHasPoweredOn}));
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0], std::string(plat::kWorkspaceSessionDidResignActiveNotification) + " uid 5002");

    // At 2 seconds the sensor's PlugAt is reached.
    mClock.AdvanceSeconds(0.5);
    Serve();
    ASSERT_EQ(mRegistry->Entries().size(), 1u);   // plugged now
    // Nothing plays before the driver has the sensor open; then every
    // report comes, as fast as the loop runs.
    mClock.AdvanceSeconds(0.2);
    Serve();
    ReportTap tap(mRegistry->Entries()[0]);
    EXPECT_TRUE(tap.reports.empty());
    for (int i = 0; i < 5; ++i) {
        Serve();
    }
    EXPECT_EQ(tap.reports, (std::vector<std::vector<uint8_t>>{{0x02, 0x01}, {0x02, 0x02}, {0x02, 0x03}}));
    EXPECT_EQ(mRegistry->Entries().size(), 1u);   // asked to stay
    EXPECT_EQ(ended, 0);                          // two events still to come

    // At 3.2 seconds both events at 3 have happened: the session is active again with the
    // process's own user, 4242 is frontmost, and the end is told only now, when the last event is
    // done.
    mClock.AdvanceSeconds(1);
    Serve();
    Serve();
    ASSERT_EQ(session.size(), 2u);
    EXPECT_EQ(session[1], std::string(plat::kWorkspaceSessionDidBecomeActiveNotification) + " uid " +
                              std::to_string(plat::ProcessUser().uid));
    EXPECT_EQ(plat::Frontmost().pid, 4242);
    EXPECT_EQ(ended, 1);

    // Removes the observer and power registration so nothing calls into this test's locals after
    // it returns.
    plat::WorkspaceNotificationCenter().RemoveObserver(&session);
    plat::DeregisterForSystemPower(&notifier);
    plat::DestroyPowerNotificationPort(port);
}

// A sensor plugged late waits while its plug is on the way to a watcher
// and while the watcher settles it, then, not opened, plays to nobody so
// that the script ends; a notice of another device changes nothing.
TEST_F(PlatformFileTest, ALateSensorNobodyOpensWaitsForItsPlugToBeHandledThenPlaysToNobody)
{
    // Plugged at 1 second and played as fast as possible, with the default unplug at the end.
    const std::string path = WriteFile(Sensor("<PlugAt type=\"double\">1</PlugAt>\n"
                                              "<Pace type=\"string\">AsFastAsPossible</Pace>\n"));
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
    // A watcher that hears of the plug only when it takes it.
    const std::shared_ptr<plat::NotificationPort> port = plat::NotificationPort::Create();
    std::shared_ptr<plat::MatchingNotification> arrivals;
    ASSERT_EQ(mRegistry->AddMatchingNotification(*port, plat::kIOMatchedNotification,
                                                 IOUtils::CreateMatchingCriteria(ORVEL_VENDOR_ID),
                                                 [](plat::MatchingNotification&) {}, &arrivals),
              plat::kIOSuccess);
    // Nothing is plugged yet, so there is no arrival to take.
    EXPECT_EQ(arrivals->Next(), nullptr);
    int ended = 0;
    PlatformFile::SetRecordingsEndedHandler([&] { ++ended; });
    PlatformFile::StartRecordings();
    mClock.AdvanceSeconds(1);
    // Serves five times, then checks how many sensors are plugged and how often the end was told.
    auto serveAndSee = [&](size_t plugged_I, int ended_I) {
        for (int i = 0; i < 5; ++i) {
            Serve();
        }
        EXPECT_EQ(mRegistry->Entries().size(), plugged_I);
        EXPECT_EQ(ended, ended_I);
    };
    // Plugged, but waiting while the arrival is still on its way to the watcher.
    serveAndSee(1, 0);   // on its way to the watcher
    const plat::RegistryEntryRef entry = arrivals->Next();
    ASSERT_NE(entry, nullptr);
    std::vector<DeviceInfo> records;
    IOUtils::GetDeviceInfo(entry, &records, IOUtils::kDeviceInfoAll);
    // Taking the notice moves the sensor to waiting until that notice is done.
    PlatformFile::PlugNoticeTaken(records);
    serveAndSee(1, 0);   // settling
    // The same record with a location 0x100000 higher stands for another device, whose done notice
    // must not release this sensor.
    std::vector<DeviceInfo> other = records;
    other[0].locationID += 0x100000;
    PlatformFile::PlugNoticeDone(other);
    serveAndSee(1, 0);
    // The done notice for this sensor's own records lets it play to nobody, unplug at its end and
    // tell the end once.
    PlatformFile::PlugNoticeDone(records);
    serveAndSee(0, 1);   // played, and unplugged at its end
}

TEST_F(PlatformFileTest, ResetStopsTheScript)
{
    const std::string path = WriteFile(Sensor() + "<Events type=\"array\"><ArrayElement type=\"map\">"
                                                  "<At type=\"double\">1</At><Event type=\"string\">"
                                                  "SessionDidResignActive</Event></ArrayElement></Events>\n");
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
    int ended = 0;
    PlatformFile::SetRecordingsEndedHandler([&] { ++ended; });
    PlatformFile::StartRecordings();
    Serve();
    // Reset removes the plugged sensor and drops the pending event, so the resign at 1 second
    // never happens and the end is never told.
    PlatformFile::Reset();
    EXPECT_TRUE(mRegistry->Entries().empty());
    mClock.AdvanceSeconds(2);
    Serve();
    EXPECT_TRUE(plat::IsSessionActive());
    EXPECT_EQ(ended, 0);
}

TEST_F(PlatformFileTest, TheDemonstrationFilePlaysTheQuarrinPadAndUnplugsIt)
{
    // Uses the demonstration platform file as shipped, so a change to it that breaks playback
    // fails here.
    const std::string path = std::string(kDemoFolder) + "/quarrin-demo.xml";
    std::string error;
    ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
    EXPECT_EQ(plat::Displays().size(), 1u);
    EXPECT_EQ(plat::QueryConsoleUser("test").user.uid, plat::ProcessUser().uid);
    const std::vector<DeviceInfo> sensors = Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    // The sensor's vendor and product are narrowed to 16 bits to form the sensor ID the driver
    // uses.
    const SENSOR_ID_ sid = SensorIDFromVendorProduct(static_cast<uint16_t>(sensors[0].vendorID),
                                                     static_cast<uint16_t>(sensors[0].productID));
    EXPECT_EQ(sid, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x0DE));
    // The driver must support this sensor with the usage and usage page the file gives it.
    EXPECT_TRUE(IsTouchDeviceSupported(sid, static_cast<uint16_t>(sensors[0].usage),
                                       static_cast<uint16_t>(sensors[0].usagePage)));
    int16_t version = 0;
    EXPECT_TRUE(IOUtils::GetNumericValueForDeviceProperty(mRegistry->Entries().at(0), "VersionNumber", &version))
        << "the driver reads the firmware version of every sensor it opens";
    EXPECT_EQ(PlatformFile::EventLogPath(), "-");
    EXPECT_TRUE(PlatformFile::QuitWhenRecordingsEnd());

    // Loads the recording the demonstration plays on its own, so the delivered reports can be
    // compared with it byte for byte.
    plat::Recording recording;
    ASSERT_TRUE(plat::LoadRecording(std::string(kDemoFolder) + "/../recordings/quarrin-demo.rec", &recording, &error))
        << error;
    int ended = 0;
    PlatformFile::SetRecordingsEndedHandler([&] { ++ended; });
    ReportTap tap(mRegistry->Entries().at(0));
    PlatformFile::StartRecordings();
    // Each pass moves virtual time 10 ms; 2000 passes allow 20 seconds before the loop gives up
    // waiting for the end.
    for (int i = 0; i < 2000 && ended == 0; ++i) {
        Serve();
        mClock.Advance(plat::kNanosPerSecond / 100);
    }
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(mRegistry->Entries().empty()) << "unplugged after its last report";
    // Every recorded report arrives once and in order, with the same bytes.
    ASSERT_EQ(tap.reports.size(), recording.reports.size());
    for (size_t i = 0; i < tap.reports.size(); ++i) {
        EXPECT_EQ(tap.reports[i], recording.reports[i].bytes) << "report " << i;
    }
}

// The fuzz corpus reaches both ends: its valid files are taken whole and
// each broken one is refused with a line.
TEST_F(PlatformFileTest, TheFuzzCorpusIsTakenOrRefusedAsItsNamesSay)
{
    // The corpus is read from the source tree's fuzz folder, relative to the fixtures folder.
    const std::filesystem::path corpus = ORVEL_TEST_FIXTURES "/../../../fuzz/corpus/PlatformFile";
    // Check works on the text it is given; this path, in a folder that does not exist, only
    // prefixes errors and anchors relative names.
    const std::string path = "/nonexistent/fuzz.platform.xml";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        if (name.rfind("scratch_", 0) == 0) {
            continue;   // names recordings only the fuzz target's scratch folder holds
        }
        std::string error;
        const bool taken = PlatformFile::Check(text, path, error);
        // A name starting with valid_ must be taken, and any other name refused.
        EXPECT_EQ(taken, name.rfind("valid_", 0) == 0) << name << ": " << error;
        // An error is given exactly when the text is refused.
        EXPECT_EQ(error.empty(), taken) << name << ": " << error;
        ++files;
    }
    // Fails if the folder is empty, so an empty corpus cannot pass with no checks made.
    EXPECT_GT(files, 0);
}

} // namespace

// A recording that cannot play to any effect still plays, and what does not
// fit is said once, naming the recording and its line.
TEST_F(PlatformFileTest, ARecordingThatCannotPlayIsSaidOnceWithItsLine)
{
    // Used by every case below except the unknown product, unknown vendor and 20-byte ones.
    const std::string kKelbin = "device vendor=0xf3a1 product=0x318 location=0x14200000 usage=1 usage-page=0xff0d\n";
    // A full report of the pad: id 0x10, the valid flag, 62 bytes more.
    const std::string kZeros = [] {
        // 62 repetitions of " 00" give 62 zero bytes, so kReport holds 64 byte values in all, the
        // size the short-report cases compare against.
        std::string bytes;
        for (int i = 0; i < 62; ++i) {
            bytes += " 00";
        }
        return bytes;
    }();
    const std::string kReport = " 10 02" + kZeros + "\n";
    struct Case {
        const char* what;
        std::string recording;
        const char* says;   // "" for nothing
    };
    const Case cases[] = {
        {"an unknown product", "OrvelRecording 1\ndevice vendor=0xf3a1 product=0x7777 location=0x14200000 usage=1 usage-page=0xff0d\n"
                               "version 1\nreports\n0 10 02\n",
         "\"odd.rec\" line 2: vendor 0xF3A1 product 0x7777 (usage page 0xFF0D, usage 0x1) is no touch sensor this "
         "driver knows, so the recording posts nothing."},
        {"an unknown vendor", "OrvelRecording 1\n# a pad of someone else's\ndevice vendor=0x1234 product=0x318 "
                              "location=0x14200000 usage=1 usage-page=0xff0d\nversion 1\nreports\n0 10 02\n",
         "\"odd.rec\" line 3: vendor 0x1234 product 0x318"},
        {"a Kelbin report with a wrong id", "OrvelRecording 1\n" + kKelbin + "version 1\nreports\n0" + kReport +
                                                "10 11 02" + kZeros + "\n",
         "\"odd.rec\" line 6: a report with id 0x11 where this sensor sends 0x10; reports that do not fit are "
         "dropped."},
        {"a short Kelbin report", "OrvelRecording 1\n" + kKelbin + "version 1\nreports\n\n0 10 02 00\n",
         "\"odd.rec\" line 6: a report of 3 bytes where this sensor sends 64"},
        {"no version line", "OrvelRecording 1\n" + kKelbin + "reports\n0" + kReport,
         "\"odd.rec\" has no version line; the sensor reports firmware version 0."},
        {"a recording that fits", "OrvelRecording 1\n" + kKelbin + "version 1\nreports\n0" + kReport, ""},
        // Lines are counted as the parser counts them: only a newline ends
        // one; blanks, tabs and carriage returns around the words do not
        // count, nor do comment lines.
        {"a tab after \"device\"", "OrvelRecording 1\ndevice\tvendor=0xf3a1 product=0x7777 location=0x14200000 "
                                    "usage=1 usage-page=0xff0d\nversion 1\nreports\n0 10 02\n",
         "\"odd.rec\" line 2: vendor 0xF3A1 product 0x7777"},
        {"a comment line that starts with a carriage return",
         "OrvelRecording 1\n" + kKelbin + "version 1\nreports\n\r# a note\n0 10 02 00\n",
         "\"odd.rec\" line 6: a report of 3 bytes where this sensor sends 64"},
        {"carriage returns, tabs and comments everywhere",
         "\t# a Kelbin pad\r\nOrvelRecording 1\r\n\r\n\tdevice\tvendor=0xf3a1 product=0x318 location=0x14200000 usage=1 "
         "usage-page=0xff0d\r\n# version next\r\n\tversion 1\t\r\nreports\r\n\t0" + kReport.substr(0, kReport.size() - 1) +
             "\r\n\t# the short one\r\n\t10\t10 02 00\r\n",
         "\"odd.rec\" line 10: a report of 3 bytes where this sensor sends 64"},
        {"a Tessel pad's report of 64 bytes on its 20-byte interface",
         "OrvelRecording 1\ndevice vendor=0xf3a1 product=0xd0 location=0x14100000 usage=1 usage-page=0xff00\n"
         "max-input-report-size 20\nversion 1\nreports\n0 01" + kZeros + " 00\n",
         "\"odd.rec\" line 6: a report of 64 bytes where this sensor sends 20; reports that do not fit are dropped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each notice is said only once, so that memory and the previous file are cleared before
        // each case.
        OrvNotice::ForgetSaid();
        PlatformFile::Reset();
        Write("odd.rec", c.recording);
        const std::string path = WriteFile(
            "<Sensors type=\"array\"><ArrayElement type=\"map\">"
            "<Recording type=\"string\">odd.rec</Recording></ArrayElement></Sensors>\n");
        // Capture starts before the file is applied, so notices given while applying are caught
        // too.
        orveltest::DiagCapture diag;
        std::string error;
        ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
        PlatformFile::StartRecordings();
        mClock.AdvanceSeconds(1);
        Serve();
        // A recording that does not fit is reported as a syslog notice, never as an assertion.
        EXPECT_TRUE(diag.Assertions().empty());
        const std::vector<std::string> said = diag.SyslogMessages();
        // An empty expectation means the recording fits and nothing may be said.
        if (*c.says == '\0') {
            EXPECT_TRUE(said.empty()) << said.front();
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        // Said once: applying the same file again says nothing more.
        PlatformFile::Reset();
        ASSERT_TRUE(PlatformFile::ApplyFile(path, error)) << error;
        EXPECT_EQ(diag.SyslogMessages().size(), 1u);
    }
}
