// Expert settings: the list an import shows, and the packets both requests
// put in front of the pen-tablet driver.

#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"
#include "Platform/Alerts.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

namespace {

using namespace tidyhandtest;

// Builds an expert settings file around the given entries. They sit in the ApplicationMap map,
// which is under OSInterface, which is under the root map. The cases below find their rows in that
// nesting.
std::string ExpertFile(const std::string& entries)
{
    return "<root type=\"map\"><OSInterface type=\"map\"><ApplicationMap type=\"map\">" + entries +
           "</ApplicationMap></OSInterface></root>";
}

// One application entry: a map named by `key` whose ApplicationName string holds `name`. Which
// keys make a row is up to the document, as the cases below show.
std::string App(const std::string& key, const std::string& name)
{
    return "<" + key + " type=\"map\"><ApplicationName type=\"string\">" + name + "</ApplicationName></" + key + ">";
}

} // namespace

TEST(ExpertSettings, ApplicationListInKeyOrder)
{
    struct Case {
        std::string file;
        std::vector<std::string> names;
    };
    // Each case pairs a file with the rows it must list. In the first two files the first row
    // reads ImportExpertAllApplications and no x appears. In the second, four keys give two rows:
    // AppID7x still gives Seven, while short and inside are never listed. A value that is no map
    // and a map without ApplicationName still make rows, with empty names. The last three files
    // give no rows at all.
    const Case cases[] = {
        {ExpertFile(App("AppID0", "x") + App("AppID10", "Painter") + App("AppID2", "Sketcher")),
         {"ImportExpertAllApplications", "Painter", "Sketcher"}},
        {ExpertFile(App("AppID", "x") + App("App", "short") + App("XAppID3", "inside") + App("AppID7x", "Seven")),
         {"ImportExpertAllApplications", "Seven"}},
        {ExpertFile("<AppID4 type=\"string\">not a map</AppID4><AppID5 type=\"map\"/>"), {"", ""}},
        {ExpertFile(""), {}},
        {"<root type=\"map\"><OSInterface type=\"map\"/></root>", {}},
        {"not xml", {}},
    };
    for (const Case& c : cases) {
        OExpertSettingsDocument document;
        // readFromData reports success exactly when at least one row was found, so an empty list
        // counts as a failed read.
        EXPECT_EQ(document.readFromData(c.file), !c.names.empty()) << c.file;
        EXPECT_EQ(document.applicationNames(), c.names) << c.file;
        EXPECT_EQ(document.numberOfRows(), c.names.size());
        // Even when rows exist, no row may be selected.
        EXPECT_FALSE(document.shouldSelectRow(0));
    }
}

// penDriver must be serving before anything else runs, since every later check reads the packets
// it records.
TEST(ExpertSettings, ExportAndImportPacketsReachThePenDriverInUTF8)
{
    orveltest::PenDriverStandIn penDriver;
    ASSERT_TRUE(penDriver.Serving());
    orveltest::TempDir dir;
    // The file name holds non-ASCII characters, so the byte check on the packet below shows the
    // path travels as UTF-8.
    const std::string destination = (dir.Path() / "Réglages ✎.xml").string();
    OExpertSettingsDocument exporter;
    // The export succeeds without the file existing afterwards: the utility only sends the
    // request.
    EXPECT_TRUE(exporter.writeToPath(destination, nullptr));
    EXPECT_FALSE(fs::exists(destination)) << "the pen-tablet driver writes it, not the utility";

    const fs::path file = dir.Path() / "expert.xml";
    WriteText(file, ExpertFile(App("AppID3", "Painter")));
    OExpertSettingsDocument importer;
    ASSERT_TRUE(importer.readFromPath(file.string(), nullptr));
    // After the window loads, the backup option is on. Switching it off lets the import send its
    // request with no backup step.
    importer.windowControllerDidLoadNib();
    EXPECT_TRUE(importer.createBackupBeforeImport());
    importer.backupCheckboxClicked(false);
    // Answers the coming alert with its first button, Close, so nothing else is opened.
    AlertAnswer alerts(0);
    importer.importButtonClicked();
    EXPECT_TRUE(importer.isClosed());

    const auto packets = penDriver.Packets();
    ASSERT_EQ(packets.size(), 2u);
    // The export's packet comes first, with 465 as its second key and the destination as its data.
    // The import's packet follows, with 462 and the file it read.
    const std::pair<int, std::string> expected[] = {{465, destination}, {462, file.string()}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(packets[i].command, 0) << "the packet's default command";
        ASSERT_EQ(packets[i].keys.size(), 2u);
        EXPECT_EQ(packets[i].keys[0].identifier, 1);
        EXPECT_EQ(packets[i].keys[1].identifier, expected[i].first);
        // Each packet's data is the path's bytes followed by one terminating NUL.
        std::string bytes = expected[i].second;
        bytes.push_back('\0');
        EXPECT_EQ(std::string(packets[i].data.begin(), packets[i].data.end()), bytes);
    }
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, "ImportExpertSuccessMessage");
    EXPECT_EQ(alerts.asked[0].buttons, (std::vector<std::string>{"ButtonNameClose", "ButtonNameViewSettings"}));
}

TEST(ExpertSettings, AnAbsentOrRefusingPenDriverFailsTheExportAndTheImport)
{
    orveltest::DiagCapture quiet;
    orveltest::TempDir dir;
    SDocumentError error;
    // With no pen-tablet driver running at all, the export fails and reports kErrorWriteFailed
    // through the error it is given.
    EXPECT_FALSE(OExpertSettingsDocument().writeToPath((dir.Path() / "out.xml").string(), &error));
    EXPECT_EQ(error.code, kErrorWriteFailed);

    orveltest::PenDriverStandIn penDriver;
    // A driver answering with status 0x0300 fails the export too; here no error object is passed.
    penDriver.replyStatus = 0x0300;
    EXPECT_FALSE(OExpertSettingsDocument().writeToPath((dir.Path() / "out.xml").string(), nullptr));

    const fs::path file = dir.Path() / "expert.xml";
    WriteText(file, ExpertFile(App("AppID3", "Painter")));
    OExpertSettingsDocument importer;
    ASSERT_TRUE(importer.readFromPath(file.string(), nullptr));
    AlertAnswer alerts(0);
    // doImport is called directly rather than through the button. The refusal ends in a failure
    // alert offering Close alone, and the document still closes.
    importer.doImport();
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, "ImportExpertFailureMessage");
    EXPECT_EQ(alerts.asked[0].buttons, (std::vector<std::string>{"ButtonNameClose"}));
    EXPECT_TRUE(importer.isClosed());
}

TEST(ExpertSettings, TheBackupComesFirstAndAnUnsavedBackupImportsNothing)
{
    orveltest::PenDriverStandIn penDriver;
    orveltest::TempDir dir;
    const fs::path file = dir.Path() / "expert.xml";
    WriteText(file, ExpertFile(App("AppID3", "Painter")));
    // Runs once with a backup that is not saved and once with one that is, each on a fresh
    // document.
    for (const bool saved : {false, true}) {
        OExpertSettingsDocument importer;
        ASSERT_TRUE(importer.readFromPath(file.string(), nullptr));
        importer.windowControllerDidLoadNib();
        int backups = 0;
        // The hook replaces the backup step: it counts its calls and reports `saved` through the
        // callback the import waits on.
        importer.setBackupFirst([&backups, saved](std::function<void(bool)> done) {
            ++backups;
            done(saved);
        });
        bool panelOpened = false;
        importer.setOpenControlPanel([&panelOpened] { panelOpened = true; });
        // Picks the alert's second button, which opens the settings through the hook set just
        // above.
        AlertAnswer alerts(1);
        importer.importButtonClicked();
        EXPECT_EQ(backups, 1);
        EXPECT_TRUE(importer.isClosed());
        // An unsaved backup stops the import before any packet is sent, yet the document closes
        // either way.
        EXPECT_EQ(penDriver.Packets().size(), saved ? 1u : 0u);
        EXPECT_EQ(panelOpened, saved) << "the second button opens the settings";
    }
}
