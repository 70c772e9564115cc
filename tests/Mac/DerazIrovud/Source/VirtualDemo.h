#pragma once

// The demonstration at virtual time in folders of its own, as a test that
// starts the driver program plays it: the demonstration's platform file with
// its pace made virtual and its recording named by full path, beside empty
// user, local and runtime folders; and the environment entries that point
// the program at them.

#include "tests/Support/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

class CVirtualDemo {
public:
    CVirtualDemo()
    {
        namespace fs = std::filesystem;
        const fs::path root = ORVEL_TEST_FIXTURES "/../../../../resources/";
        std::ifstream in(root / "demo/quarrin-demo.xml");
        std::string demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        demo = std::regex_replace(demo, std::regex(">Original<"), ">Virtual<");
        demo = std::regex_replace(demo, std::regex(">../recordings/quarrin-demo.rec<"),
                                  ">" + fs::canonical(root / "recordings/quarrin-demo.rec").string() + "<");
        mVirtual = demo.find(">Virtual<") != std::string::npos;
        std::ofstream(File()) << demo;
        for (const char* name : {"user", "local", "runtime"}) {
            fs::create_directory(Folder() / name);
            fs::permissions(Folder() / name, fs::perms::owner_all);
        }
    }

    // False when the demonstration has no pace to make virtual.
    bool Virtual() const { return mVirtual; }
    const std::filesystem::path& Folder() const { return mFolders.Path(); }
    std::filesystem::path File() const { return Folder() / "virtual-demo.xml"; }
    std::vector<std::string> Environment() const
    {
        return {"ORVEL_PLATFORM_FILE=" + File().string(), "ORVEL_USER_LIBRARY=" + (Folder() / "user").string(),
                "ORVEL_LOCAL_LIBRARY=" + (Folder() / "local").string(),
                "ORVEL_RUNTIME_DIR=" + (Folder() / "runtime").string()};
    }

private:
    orveltest::TempDir mFolders;
    bool mVirtual = false;
};
