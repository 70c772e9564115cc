/*
 * Exercises the MacPaths helpers, which work on PlatformString, an optional string where nullopt
 * means no value. Null and empty inputs are checked beside real paths, and the component helpers
 * answer both with an empty string. Folder lookups read library roots from environment variables
 * set up by the test environment. Bundle lookups use a temporary bundle selected through
 * ORVEL_MAIN_BUNDLE for the scope of one test.
 */
#include "Common/Foundation/MacPaths.h"

#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A disengaged PlatformString, so null cases stay distinct from empty-string cases.
const PlatformString kNull = std::nullopt;

struct PathCase {
    PlatformString path;
    std::string lastComponent;
    std::string deleteLast;
    std::string extension;
    std::string deleteExtension;
};

TEST(MacPaths, ComponentAndExtensionArithmetic)
{
    // Rows pin the splitting rules. A trailing slash is dropped before splitting, and '/' is its
    // own last component and parent. Only the final dot starts an extension, so 'b.tar.gz' gives
    // 'gz'. A name with a leading dot, or a dot in a folder name, has no extension, and
    // 'scratch..tiff' keeps one dot in its stem.
    const PathCase cases[] = {
        {kNull, "", "", "", ""},
        {std::string(), "", "", "", ""},
        {std::string("/tmp/scratch.tiff"), "scratch.tiff", "/tmp", "tiff", "/tmp/scratch"},
        {std::string("/tmp/lock/"), "lock", "/tmp", "", "/tmp/lock"},
        {std::string("/tmp/"), "tmp", "/", "", "/tmp"},
        {std::string("/"), "/", "/", "", "/"},
        {std::string("scratch.tiff"), "scratch.tiff", "", "tiff", "scratch"},
        {std::string("a/b.tar.gz"), "b.tar.gz", "a", "gz", "a/b.tar"},
        {std::string("/x/.hidden"), ".hidden", "/x", "", "/x/.hidden"},
        {std::string("/x.d/file"), "file", "/x.d", "", "/x.d/file"},
        {std::string("scratch..tiff"), "scratch..tiff", "", "tiff", "scratch."},
    };
    for (const PathCase& c : cases) {
        const std::string label = c.path ? "\"" + *c.path + "\"" : "null";
        EXPECT_EQ(MacPaths::LastPathComponent(c.path), c.lastComponent) << label;
        EXPECT_EQ(MacPaths::DeleteLastPathComponent(c.path), c.deleteLast) << label;
        EXPECT_EQ(MacPaths::PathExtension(c.path), c.extension) << label;
        EXPECT_EQ(MacPaths::DeletePathExtension(c.path), c.deleteExtension) << label;
    }
}

TEST(MacPaths, AppendComponentJoinsWithOneSlash)
{
    // Joining leaves exactly one slash whether base and component bring none or two; a null or
    // empty side yields the other unchanged.
    struct Case {
        PlatformString base;
        PlatformString component;
        std::string expected;
    } cases[] = {
        {kNull, std::string("prefs"), "prefs"},
        {std::string(), std::string("prefs"), "prefs"},
        {std::string("/Library/Preferences"), std::string("a.xml"), "/Library/Preferences/a.xml"},
        {std::string("/Library/Preferences/"), std::string("/a.xml"), "/Library/Preferences/a.xml"},
        {std::string("/"), std::string("tmp"), "/tmp"},
        {std::string("/tmp"), std::string(), "/tmp"},
        {std::string("/tmp"), kNull, "/tmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacPaths::AppendPathComponent(c.base, c.component), c.expected);
    }
}

TEST(MacPaths, AppendExtensionToNothingLogsAndGivesEmpty)
{
    orveltest::DiagCapture diag;
    EXPECT_EQ(MacPaths::AppendPathExtension(std::string("/a/prefs"), std::string("xml")), "/a/prefs.xml");
    // An empty extension leaves the path untouched and logs nothing.
    EXPECT_EQ(MacPaths::AppendPathExtension(std::string("/a/prefs"), std::string()), "/a/prefs");
    EXPECT_TRUE(diag.SyslogMessages().empty());

    // An empty or null base gives an empty result and logs one error-level message per call.
    EXPECT_EQ(MacPaths::AppendPathExtension(std::string(), std::string("xml")), "");
    EXPECT_EQ(MacPaths::AppendPathExtension(kNull, std::string("xml")), "");
    EXPECT_EQ(diag.SyslogMessages(),
              (std::vector<std::string>{"cannot append extension 'xml' to nothing",
                                        "cannot append extension 'xml' to nothing"}));
    EXPECT_EQ(diag.Records()[0].level, plat::LogLevel::Error);
}

TEST(MacPaths, StandardisedPaths)
{
    const char* home = std::getenv("HOME");
    // Standardising collapses double slashes and '.', and drops a trailing slash. It resolves '..'
    // in absolute paths without climbing above the root, leaves relative paths alone, and expands
    // '~' from HOME when HOME is set.
    struct Case {
        PlatformString path;
        std::string expected;
    } cases[] = {
        {kNull, ""},
        {std::string(), ""},
        {std::string("/a//b/./c/"), "/a/b/c"},
        {std::string("/a/b/../../../c"), "/c"},
        {std::string("a/../b"), "a/../b"},
        {std::string("~/x"), home ? std::string(home) + "/x" : std::string("~/x")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacPaths::PathFromString(c.path), c.expected);
    }
}

TEST(MacPaths, FileURLsRoundTrip)
{
    EXPECT_EQ(MacPaths::CopyURLForPath(kNull), std::nullopt);
    // Spaces and percent signs are percent-encoded, and decoding restores them.
    EXPECT_EQ(MacPaths::CopyURLForPath(std::string("/a b/c%d.xml")), "file:///a%20b/c%25d.xml");
    EXPECT_EQ(MacPaths::PathFromURL(std::string("file:///a%20b/c%25d.xml")), "/a b/c%d.xml");
    // A file URL with a localhost host is accepted and its trailing slash dropped; other schemes
    // and other hosts give nullopt.
    EXPECT_EQ(MacPaths::PathFromURL(std::string("file://localhost/tmp/dir/")), "/tmp/dir");
    EXPECT_EQ(MacPaths::PathFromURL(std::string("http://host/tmp")), std::nullopt);
    EXPECT_EQ(MacPaths::PathFromURL(std::string("file://otherhost/tmp")), std::nullopt);
    EXPECT_EQ(MacPaths::PathFromURL(kNull), std::nullopt);
    const std::string odd = "/t\xC3\xA9st/#?&";
    // Non-ASCII bytes and URL delimiters survive encoding followed by decoding.
    EXPECT_EQ(MacPaths::PathFromURL(MacPaths::CopyURLForPath(odd)), odd);
}

TEST(MacPaths, FoldersComeFromTheDomainsAndAreMade)
{
    // The test environment sets both library roots, and each folder below hangs off one of them.
    const std::string userLibrary = std::getenv("ORVEL_USER_LIBRARY");
    const std::string localLibrary = std::getenv("ORVEL_LOCAL_LIBRARY");
    EXPECT_EQ(MacPaths::GetUserPreferencesFolderPath(), userLibrary + "/Preferences");
    EXPECT_EQ(MacPaths::GetPreferencesFolderPath(), localLibrary + "/Preferences");
    EXPECT_EQ(MacPaths::GetTabletDriverFolderPath(), localLibrary + "/Application Support/Tablet");
    EXPECT_EQ(MacPaths::GetApplicationSupportFolderPath(), localLibrary + "/Application Support");
    // The Application Support folder must exist as a directory once it has been looked up.
    EXPECT_TRUE(std::filesystem::is_directory(localLibrary + "/Application Support"));
    EXPECT_EQ(MacPaths::GetPreferencePanesFolderPath(), localLibrary + "/PreferencePanes");
    // Applications sits beside the local Library, under its parent directory.
    EXPECT_EQ(MacPaths::GetApplicationsFolderPath(),
              std::filesystem::path(localLibrary).parent_path().string() + "/Applications");
    // The system domain shares the local Library here.
    EXPECT_EQ(MacPaths::GetSystemPreferencePanesPath(), localLibrary + "/PreferencePanes");
}

TEST(MacPaths, MainBundleResources)
{
    orveltest::TempDir dir;
    // Builds a bundle named Main in a temporary directory and writes one resource into
    // Contents/Resources. ORVEL_MAIN_BUNDLE points at the bundle until the scope ends.
    const std::string app = orveltest::MakeBundle(dir.Path(), "Main", {{"CFBundleIdentifier", "com.orvel.test.main"}});
    const std::string resource = app + "/Contents/Resources/AppGestures.xml";
    std::ofstream(resource) << "<root/>";
    orveltest::ScopedEnv main("ORVEL_MAIN_BUNDLE", app);

    struct Case {
        PlatformString name;
        PlatformString type;
        PlatformString expected;
    } cases[] = {
        {std::string("AppGestures"), std::string("xml"), resource},
        {std::string("AppGestures"), std::string("plist"), std::nullopt},
        {std::string("Missing"), std::string("xml"), std::nullopt},
        {kNull, std::string("xml"), std::nullopt},
        {std::string("AppGestures"), kNull, std::nullopt},
    };
    // Only a matching name and type give the resource path; a wrong type, a missing name or a null
    // on either side gives nullopt.
    for (const Case& c : cases) {
        EXPECT_EQ(MacPaths::GetBundleResourcePathOfType(c.name, c.type), c.expected)
            << c.name.value_or("null") << "." << c.type.value_or("null");
    }
}

} // namespace
