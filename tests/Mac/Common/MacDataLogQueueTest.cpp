/*
 * Exercises the Mac touch-data log queue singleton through the OEM defaults that switch it on.
 * Start writes an oem.xml whose "DataLogging" element the queue reads when
 * CDataLogQueue::GetInstance makes it, and the Add…Record calls queue records. Tick moves the
 * manual clock one second, lets the main run loop fire the queue's timer and waits for the writer.
 * Records are stamped with the clock when they are added but reach the CSV file only on a Tick, so
 * each test checks the queue and the preferences folder around its Ticks. The singleton is
 * destroyed after every test and every loop pass, so each reads its defaults anew.
 */
#include "Mac/Common/MacDataLogQueue.h"

#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Settings/PrefsLocations.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// After one Tick, stamps and new file names read 1000001.000, and after two they read 1000002.000,
// as the later expectations show.
const std::string kStartText = "1000000.000"; // the manual clock's start

class DataLogQueueTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so mDir exists before mUserLibrary and mOEMFile use
    // its path. ORVEL_USER_LIBRARY points the user Library at the temporary folder while the
    // fixture lives.
    DataLogQueueTest()
        : mUserLibrary("ORVEL_USER_LIBRARY", (mDir.Path() / "Library").string()),
          mOEMFile((mDir.Path() / "oem.xml").string())
    {
        fs::create_directories(mDir.Path() / "Library" / "Preferences");
        const std::string oem = mOEMFile;
        // The source gives only the OEM defaults path, from a copy captured in the lambda so it
        // does not reach back into the fixture; the two other slots stay null.
        PrefsLocations::InstallSource({[oem] { return oem; }, nullptr, nullptr});
    }
    ~DataLogQueueTest() override
    {
        // The singleton goes first and the prefs source after, so the next GetInstance builds a
        // new queue from that test's own oem.xml.
        CDataLogQueue::DestroyInstance();
        PrefsLocations::InstallSource({});
    }

    // OEM defaults holding "DataLogging" as given (an XML element), or
    // none at all for an empty text.
    CMacDataLogQueue& Start(const std::string& dataLogging)
    {
        // With empty text no oem.xml is written, so the queue finds no defaults at all. The file
        // must be in place before GetInstance, which is when the queue reads it.
        if (!dataLogging.empty()) {
            std::ofstream(mOEMFile) << "<root type=\"map\">" << dataLogging << "</root>";
        }
        // dynamic_cast on a reference throws std::bad_cast if the instance is not the Mac queue.
        return dynamic_cast<CMacDataLogQueue&>(*CDataLogQueue::GetInstance());
    }

    // One second passes and the timer's write is done.
    void Tick(CDataLogQueue& log)
    {
        mClock.AdvanceSeconds(1);
        // A zero-length run of the main loop fires the timer made due by the new clock time.
        // WaitForWriter then blocks until that write is done, so files can be read as soon as Tick
        // returns.
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        log.WaitForWriter();
    }

    std::string Folder() const { return MacPaths::GetUserPreferencesFolderPath(); }
    std::string FileAt(const std::string& time) const
    {
        // For example, FileAt(kStartText) gives "<preferences folder>/TouchData_<user
        // name>_1000000.000.csv".
        return Folder() + "/TouchData_" + plat::ProcessUser().name + "_" + time + ".csv";
    }
    std::vector<std::string> LogFiles() const
    {
        std::vector<std::string> names;
        // Lists every entry in the preferences folder, so an empty result means no log file was
        // created there.
        for (const auto& entry : fs::directory_iterator(Folder())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    static std::vector<std::string> Lines(const std::string& path)
    {
        std::ifstream file(path);
        std::vector<std::string> lines;
        // getline drops the newlines, and a file that cannot be opened gives an empty vector.
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    plat::ScopedManualClock mClock;
    orveltest::TempDir mDir;
    orveltest::ScopedEnv mUserLibrary;
    std::string mOEMFile;
};

// Width 12 and height 13 are fixed, which is why every expected TOUCH row has ",12,13," before its
// confidence digit.
CDataLogQueue::CRawTouchData Touch(uint32_t id, bool down, int32_t x, int32_t y, bool confident)
{
    CDataLogQueue::CRawTouchData touch;
    touch.mID = id;
    touch.mDown = down;
    touch.mX = x;
    touch.mY = y;
    touch.mWidth = 12;
    touch.mHeight = 13;
    touch.mConfidence = confident;
    return touch;
}

TEST_F(DataLogQueueTest, WithoutTheKeyNothingIsLogged)
{
    // Both a missing defaults file and one without DataLogging leave logging off.
    for (const std::string& defaults : {std::string(), std::string("<Other type=\"integer\">1</Other>")}) {
        CDataLogQueue& log = Start(defaults);
        EXPECT_FALSE(log.GetActive());
        log.AddTouchRecord(1, Touch(1, true, 5, 6, true));
        log.AddAppRecord("app");
        // Records are dropped as they are added, not merely held back from the file.
        EXPECT_TRUE(log.IsQueueEmpty());
        Tick(log);
        EXPECT_TRUE(LogFiles().empty());
        CDataLogQueue::DestroyInstance();
    }
}

TEST_F(DataLogQueueTest, TheKeyTurnsLoggingOnWithItsIntegerAsTheSizeLimit)
{
    // The element's presence turns logging on: a non-integer value still does, with a limit of 0.
    const struct {
        std::string element;
        uint32_t max;
    } cases[] = {
        {"<DataLogging type=\"integer\">0</DataLogging>", 0},
        {"<DataLogging type=\"string\">yes</DataLogging>", 0},
        {"<DataLogging type=\"integer\">2</DataLogging>", 2},
    };
    for (const auto& c : cases) {
        CMacDataLogQueue& log = Start(c.element);
        EXPECT_TRUE(log.GetActive()) << c.element;
        EXPECT_EQ(log.GetMax(), c.max) << c.element;
        // A name is chosen; the file comes with the first write.
        EXPECT_EQ(log.GetLogFilePath(), FileAt(kStartText));
        // The name is fixed from the clock at start, but the file itself appears only with the
        // first write.
        EXPECT_TRUE(LogFiles().empty());
        CDataLogQueue::DestroyInstance();
    }
}

TEST_F(DataLogQueueTest, EachFingerIsOneTouchRowWrittenAtTheNextTick)
{
    CMacDataLogQueue& log = Start("<DataLogging type=\"integer\">0</DataLogging>");
    // Rows read: time, TOUCH, the first argument, finger id, DOWN or UP, x, y, width, height, then
    // 1 or 0 for confidence. Both records added now carry 1000000.250.
    mClock.AdvanceSeconds(0.25);
    log.AddTouchRecord(3, Touch(7, true, 100, 200, true));
    log.AddTouchRecord(3, Touch(8, false, -1, 0, false));
    Tick(log);
    EXPECT_TRUE(log.IsQueueEmpty());
    // Added after one Tick, so it is stamped 1000001.250 and goes to the same file.
    log.AddTouchRecord(4, Touch(9, true, 1, 2, false));
    Tick(log);

    EXPECT_EQ(Lines(FileAt(kStartText)), (std::vector<std::string>{
                                         "1000000.250,TOUCH,3,7,DOWN,100,200,12,13,1",
                                         "1000000.250,TOUCH,3,8,UP,-1,0,12,13,0",
                                         "1000001.250,TOUCH,4,9,DOWN,1,2,12,13,0",
                                     }));
}

TEST_F(DataLogQueueTest, AFullFileIsDeletedAndLoggingGoesOnInANewOne)
{
    // The size limit is 2 × kSizeUnit bytes.
    CMacDataLogQueue& log = Start("<DataLogging type=\"integer\">2</DataLogging>");
    const std::string first = log.GetLogFilePath();

    // One byte short of the limit: kept and appended to.
    std::ofstream(first) << std::string(2 * CDataLogQueue::kSizeUnit - 1, 'x');
    log.AddAppRecord("kept");
    Tick(log);
    ASSERT_EQ(log.GetLogFilePath(), first);
    // The record was appended, so the file now reaches the limit.
    EXPECT_GE(fs::file_size(first), 2u * CDataLogQueue::kSizeUnit);

    // At the limit: the file goes with the records of this second.
    log.AddAppRecord("lost");
    // On this Tick the file is at the limit, so it is deleted with "lost" unwritten. A new name is
    // taken from the clock, which reads 1000002.000 after two Ticks.
    Tick(log);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(log.GetLogFilePath(), FileAt("1000002.000"));
    EXPECT_TRUE(log.IsQueueEmpty());
    // As at start, the new file waits for the next write.
    EXPECT_TRUE(LogFiles().empty());

    // Stamped 1000002.000 because the clock moves only on Tick; it is the only line of the new
    // file.
    log.AddAppRecord("next");
    Tick(log);
    EXPECT_EQ(Lines(log.GetLogFilePath()), (std::vector<std::string>{"1000002.000,APP,next"}));
}

TEST_F(DataLogQueueTest, AFailedWriteKeepsTheNewestRecordsUpToTheBound)
{
    orveltest::DiagCapture diag;
    CMacDataLogQueue& log = Start("<DataLogging type=\"integer\">0</DataLogging>");
    // A folder where the file should be: every write fails.
    fs::create_directories(log.GetLogFilePath());
    log.AddAppRecord("first");
    Tick(log);
    // The record stays queued as the exact line it would have been written as.
    EXPECT_EQ(log.GetQueue(), kStartText + ",APP,first\n");
    EXPECT_TRUE(diag.HasSyslog("The touch log could not be written; its records are kept for now."));

    // More than the bound: the oldest whole records go.
    const std::string filler(999, 'f');
    // Each filler record is 1017 bytes: 16 for "1000001.000,APP,", 1000 for the filler and its
    // marker, and 1 for the newline. So ten records more than kMaxQueuedBytes / 1000 overflow the
    // bound.
    const size_t records = CDataLogQueue::kMaxQueuedBytes / 1000 + 10;
    for (size_t i = 0; i < records; ++i) {
        log.AddAppRecord(filler + (i + 1 == records ? "L" : "-"));
    }
    diag.Clear();
    Tick(log);
    // The message was logged on the first failure and is not repeated.
    EXPECT_FALSE(diag.HasSyslog("The touch log could not be written; its records are kept for now."))
        << "one message while the writes keep failing";
    const std::string kept = log.GetQueue();
    EXPECT_LE(kept.size(), CDataLogQueue::kMaxQueuedBytes);
    // Whole records are dropped from the front, so the queue ends less than one 1017-byte record
    // under the bound; 1100 leaves room for that.
    EXPECT_GT(kept.size(), CDataLogQueue::kMaxQueuedBytes - 1100);
    EXPECT_EQ(kept.find("first"), std::string::npos);
    // rfind from position 0 checks that the queue begins with a stamp, not in the middle of a
    // record.
    EXPECT_EQ(kept.rfind("1000001.000,APP,", 0), 0u) << "starts with a whole record";
    EXPECT_EQ(kept.substr(kept.size() - 2), "L\n");

    // Once the file can be written the kept records arrive in order.
    fs::remove(log.GetLogFilePath());
    log.AddAppRecord("after");
    Tick(log);
    EXPECT_TRUE(log.IsQueueEmpty());
    const std::vector<std::string> lines = Lines(log.GetLogFilePath());
    // Every kept record is 1017 bytes, so their count plus the "after" line gives the file's line
    // count.
    ASSERT_EQ(lines.size(), kept.size() / 1017 + 1);
    EXPECT_EQ(lines.back(), "1000002.000,APP,after");
}

TEST_F(DataLogQueueTest, RecordWritersFormatTheirFields)
{
    CDataLogQueue& log = Start("<DataLogging type=\"integer\">0</DataLogging>");
    // take returns the queued text and empties the queue, so each check sees one record.
    const auto take = [&log] {
        std::string text = log.GetQueue();
        log.ClearQueue();
        return text;
    };
    const std::string at = kStartText + ",";

    // Commas inside a field are written as they are, without quoting.
    log.AddAppRecord("Finder, the app");
    EXPECT_EQ(take(), at + "APP,Finder, the app\n");
    log.AddAttachRecord(2, "Pad", true, 1, 2, 3, 4, 5, 254);
    // WIRELESS or WIRED follows the flag. The last field prints as 25.4 divided by the last
    // argument: 254 gives 0.1, 3 gives 8.46667 to six significant digits, and 0 prints 0.
    EXPECT_EQ(take(), at + "ATTACH,2,Pad,WIRELESS,1,2,3,4,5,0.1\n");
    log.AddAttachRecord(2, "Pad", false, 1, 2, 3, 4, 5, 3);
    EXPECT_EQ(take(), at + "ATTACH,2,Pad,WIRED,1,2,3,4,5,8.46667\n");
    log.AddAttachRecord(2, "Pad", false, 1, 2, 3, 4, 5, 0);
    EXPECT_EQ(take(), at + "ATTACH,2,Pad,WIRED,1,2,3,4,5,0\n");
    log.AddDetachRecord(65535, "Pad");
    EXPECT_EQ(take(), at + "DETACH,65535,Pad\n");
    log.AddSBRecord(1, "a", "b");
    EXPECT_EQ(take(), at + "SB,1,a,b\n");
    // A value above the int32 range prints whole.
    log.AddSwipeRecord(1, 4000000000u);
    EXPECT_EQ(take(), at + "SWIPE,1,4000000000\n");
    log.AddSwipeModeRecord(1, 3);
    EXPECT_EQ(take(), at + "SWIPEMODE,1,3\n");

    log.AddOSRecord("Linux");
    // The OS record adds a date and time after the name, matched here only by its pattern.
    EXPECT_TRUE(std::regex_match(take(), std::regex(at + "OS,Linux,\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n")));

    tagRawTabletData pen;
    pen.value08 = 8;
    pen.penX = 10;
    pen.penY = -1;
    log.AddPenRecord(3, pen);
    // With bInProx zero nothing is queued.
    EXPECT_TRUE(log.IsQueueEmpty()) << "out of proximity";
    pen.bInProx = 1;
    log.AddPenRecord(3, pen);
    // penY −1 prints as 4294967295, its unsigned 32-bit value. A status without 0x8 gives TIP, and
    // an empty presenceMask leaves all seven trailing fields empty.
    EXPECT_EQ(take(), at + "PEN,3,8,10,4294967295,TIP,,,,,,,\n");

    pen.status = 0x8;
    // Each presenceMask bit fills its own fields; value1C (0x1C) prints as decimal 28.
    pen.presenceMask = 0x400 | 0x40 | 0x8000 | 0x20 | 0x80 | 0x100;
    pen.value34 = 200;
    pen.value26 = -26;
    pen.value28 = 28;
    pen.value1C = 0x1C;
    pen.value24 = 36;
    pen.value2A = -42;
    pen.value2C = 44;
    log.AddPenRecord(3, pen);
    EXPECT_EQ(take(), at + "PEN,3,8,10,4294967295,ERASER,200,-26,28,28,36,-42,44\n");
    // With 0x40 alone, only value26 and value28 print, in the second and third of the seven
    // fields.
    pen.presenceMask = 0x40;
    log.AddPenRecord(3, pen);
    EXPECT_EQ(take(), at + "PEN,3,8,10,4294967295,ERASER,,-26,28,,,,\n");
}

} // namespace
