// The driver root on this platform's system information: its own requests,
// the save and the shut-down mark.

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Settings/PrefsManager.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class DerazIrovudTest : public ::testing::Test {
protected:
    DerazIrovudTest()
        : mUser("ORVEL_USER_LIBRARY", (mFolders.Path() / "user").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mFolders.Path() / "local").string())
    {
    }

    // `status_I`: the status the request carries, as a peer may send it.
    static uint16_t Request(CDerazIrovud* root_I, ECommand command_I, EEventIdentifier key_I, uint16_t status_I = 0)
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        packet.SetStatus(status_I);
        packet.AddKey(EObjectIDDriver).AddKey(key_I);
        packet.ResetCurrentKey();
        packet.AdvanceCurrentKey();
        root_I->PerformEventCommand(packet);
        return packet.Status();
    }

    orveltest::TempDir mFolders;
    orveltest::ScopedEnv mUser;
    orveltest::ScopedEnv mLocal;
};

} // namespace

TEST_F(DerazIrovudTest, SaveRequestsWriteUntilTheShutDownMark)
{
    CDerazIrovud* root = CDerazIrovud::SharedInstance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CDerazIrovud::SharedInstance(), root);
    const fs::path prefs = root->GetPrefsManager()->GetPrefsLocation();
    ASSERT_FALSE(prefs.empty());

    // The answer is the save's own, not the status the request came with.
    for (ECommand command : {ECommandGet, ECommandSet, ECommandDestroy}) {
        fs::remove(prefs);
        EXPECT_EQ(Request(root, command, EParameterIDSaveAllPrefs, 5), ORVSTATUS_SUCCESS);
        EXPECT_TRUE(fs::exists(prefs));
    }
    // No byte-protocol interface is made here; 311 and 312 find nothing.
    EXPECT_EQ(root->GetChild(OBJECT_KEY(EObjectIDCPLIF, nullptr, EAddrModeByIndex)), nullptr);
    EXPECT_EQ(root->GetChild(OBJECT_KEY(EObjectIDAPIIF, nullptr, EAddrModeByIndex)), nullptr);
    EXPECT_EQ(root->GetChild(OBJECT_KEY(EObjectIDPrefsMgr, nullptr, EAddrModeByIndex)), root->GetPrefsManager());

    root->PutInShutDownState();
    fs::remove(prefs);
    EXPECT_EQ(Request(root, ECommandSet, EParameterIDSaveAllPrefs), ORVSTATUS_SUCCESS);
    delete root;
    EXPECT_FALSE(fs::exists(prefs));
    EXPECT_EQ(CDerazIrovud::PeekInstance(), nullptr);
}

TEST_F(DerazIrovudTest, TheVersionRequestAnswersTheDriverVersion)
{
    CDerazIrovud* root = CDerazIrovud::SharedInstance();
    CEventPacket packet;
    packet.SetCommand(ECommandGet);
    packet.AddKey(EParameterIDFileVersion);   // the root's "DriverVersion" answers
    root->ProcessEvent(packet);
    EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
    FileVersion version;
    EXPECT_TRUE(packet.TryUnPackData_(version));
    delete root;
}
