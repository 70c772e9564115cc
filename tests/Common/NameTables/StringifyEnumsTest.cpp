#include "Common/Foundation/StringifyEnums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Common/Commands/AppGestureTypes.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Languages.h"
#include "Common/DerazIrovud/MultiTouchProcessingModes.h"
#include "Common/Filters/TouchRejectionTypes.h"
#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/MappingAreaTypes.h"
#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/RequestStatus.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/TouchState.h"
#include "Common/Foundation/TransducerTypes.h"

namespace {

template <typename T>
CStringifyEnums<T>* Fresh() {
    CStringifyEnums<T>::GetInstance(true);
    return CStringifyEnums<T>::GetInstance(false);
}

template <typename T>
std::string Name(int value, bool makeUp = false) {
    return CStringifyEnums<T>::GetInstance(false)->GetString(static_cast<T>(value), makeUp);
}

template <typename T>
std::string DumpText() {
    testing::internal::CaptureStdout();
    CStringifyEnums<T>::GetInstance(false)->Dump();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

template <typename T>
void ExpectTable(const char* typeName, uint32_t entries) {
    SCOPED_TRACE(typeName);
    EXPECT_STREQ(CStringifyEnums<T>::TypeName(), typeName);
    EXPECT_EQ(Fresh<T>()->NumStrings(), entries);
}

TEST(StringifyEnumsTest, EveryTableHasItsTypeNameAndRows) {
    ExpectTable<EEventIdentifier>("16EEventIdentifier", 561);
    ExpectTable<unsigned short>("t", 126);
    ExpectTable<ECommand>("8ECommand", 10);
    ExpectTable<EAddressingMode>("15EAddressingMode", 8);
    ExpectTable<ELanguage>("9ELanguage", 25);
    ExpectTable<ETransducerType>("15ETransducerType", 0);
    ExpectTable<ETabletOrientation>("18ETabletOrientation", 4);
    ExpectTable<EAppGesture>("N18CAppGestureCommand11EAppGestureE", 11);
    ExpectTable<EGestureMethod>("N18CAppGestureCommand14EGestureMethodE", 16);
    ExpectTable<ECommandType>("12ECommandType", 65);
    ExpectTable<EInputAreaType>("14EInputAreaType", 11);
    ExpectTable<EDisplayAreaType>("16EDisplayAreaType", 2);
    ExpectTable<ENotificationID>("15ENotificationID", 32);
    ExpectTable<EFunctorID>("10EFunctorID", 5);
    ExpectTable<ETIDStatus>("10ETIDStatus", 4);
    ExpectTable<ETouchState>("11ETouchState", 9);
    ExpectTable<_OrvelMTProcessingMode>("22_OrvelMTProcessingMode", 5);
    ExpectTable<ERegionType>("11ERegionType", 4);
    ExpectTable<ERequestStatus>("14ERequestStatus", 7);
}

TEST(StringifyEnumsTest, TypeNamesAreTheCompilersOwn) {
    // Made-up names must read the same as the type information gives them.
    EXPECT_STREQ(typeid(unsigned short).name(), "t");
    EXPECT_STREQ(typeid(EEventIdentifier).name(), "16EEventIdentifier");
    EXPECT_STREQ(typeid(_OrvelMTProcessingMode).name(), "22_OrvelMTProcessingMode");
    EXPECT_STREQ(typeid(ETouchState).name(), "11ETouchState");
}

TEST(StringifyEnumsTest, SpotNamesAcrossTables) {
    Fresh<ECommand>();
    Fresh<EAddressingMode>();
    Fresh<ELanguage>();
    Fresh<EAppGesture>();
    Fresh<EGestureMethod>();
    Fresh<ECommandType>();
    Fresh<EInputAreaType>();
    Fresh<EDisplayAreaType>();
    Fresh<ENotificationID>();
    Fresh<ERegionType>();
    Fresh<ERequestStatus>();
    Fresh<ETouchState>();

    EXPECT_EQ(Name<ECommand>(2), "ECommandSet");
    EXPECT_EQ(Name<ECommand>(9), "");
    EXPECT_EQ(Name<ECommand>(10), "MAX_COMMAND");
    EXPECT_EQ(Name<EAddressingMode>(6), "EAddrModeByString");
    EXPECT_EQ(Name<EAddressingMode>(7), "MAX_ADDRESSING_MODE");
    EXPECT_EQ(Name<ELanguage>(23), "ESlovak");
    EXPECT_EQ(Name<ELanguage>(24), "LAST_ELANGUAGE");
    EXPECT_EQ(Name<EAppGesture>(0), "CAppGestureCommand::eAppGestureRotateCW");
    EXPECT_EQ(Name<EAppGesture>(10), "");
    EXPECT_EQ(Name<EAppGesture>(11), "CAppGestureCommand::eAppGestureMax");
    EXPECT_EQ(Name<EGestureMethod>(15), "CAppGestureCommand::eGestureMethodMouseCommandRight");
    EXPECT_EQ(Name<ECommandType>(0), "ENone");
    EXPECT_EQ(Name<ECommandType>(59), "EMetroDesktopToggle");
    EXPECT_EQ(Name<ECommandType>(60), "");
    EXPECT_EQ(Name<ECommandType>(69), "EButtonTypeMax");
    EXPECT_EQ(Name<ECommandType>(1000), "EButtonDefault");
    EXPECT_EQ(Name<ECommandType>(1011), "ETabletPCGroup");
    EXPECT_EQ(Name<EInputAreaType>(10), "eInputAreaTypeInset6x8");
    EXPECT_EQ(Name<EDisplayAreaType>(1), "eDisplayAreaTypePortionDisplay");
    EXPECT_EQ(Name<ENotificationID>(1), "eNotifyDriverQuit");
    EXPECT_EQ(Name<ENotificationID>(30), "eNotifyOKMChange");
    EXPECT_EQ(Name<ENotificationID>(31), "");
    EXPECT_EQ(Name<ENotificationID>(32), "");
    EXPECT_EQ(Name<ENotificationID>(33), "eNotifyMax");
    EXPECT_EQ(Name<ERegionType>(3), "");
    EXPECT_EQ(Name<ERegionType>(4), "eRegionTypeHoveringContact");
    EXPECT_EQ(Name<ERequestStatus>(5), "eRequestStatusInvalidParameterValue");
    EXPECT_EQ(Name<ETouchState>(128), "eUpClick");

    // The enumerators the tables leave out keep their numbers.
    EXPECT_EQ(eNotifyToggleDebugDraw, 31);
    EXPECT_EQ(eNotifyAppSwitch, 32);
    EXPECT_EQ(EFUNC_PALMREGION, 5);
    EXPECT_EQ(OMTProcessingModePassThrough, 0x2u);
}

TEST(StringifyEnumsTest, EnumToStringServesTheRejectionDump) {
    Fresh<EFunctorID>();
    Fresh<ETIDStatus>();
    EXPECT_EQ(EnumToString(EFUNC_PENGROUPREGION, false), "EFUNC_PENGROUPREGION");
    EXPECT_EQ(EnumToString(EFUNC_MAXID, false), "EFUNC_MAXID");
    EXPECT_EQ(EnumToString(EFUNC_REJECTGROUP, false), "");
    EXPECT_EQ(EnumToString(EFUNC_PALMREGION, true), "_10EFunctorID_5");
    EXPECT_EQ(EnumToString(ETIDStatusAccept, true), "ETIDStatusAccept");
}

TEST(StringifyEnumsTest, MadeUpNamesPrintEnumerationsAsSigned) {
    Fresh<_OrvelMTProcessingMode>();
    Fresh<ECommandType>();
    EXPECT_EQ(Name<_OrvelMTProcessingMode>(static_cast<int>(0x80000001u), true),
              "_22_OrvelMTProcessingMode_-2147483647");
    EXPECT_EQ(Name<_OrvelMTProcessingMode>(static_cast<int>(0x80000000u), true),
              "OMTProcessingModeReserved");
    EXPECT_EQ(Name<ECommandType>(-1, true), "_12ECommandType_-1");
}

TEST(StringifyEnumsTest, LookupOfAnUnnamedValueLeavesOneEmptyEntry) {
    auto* table = Fresh<ETouchState>();
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(3), true), "_11ETouchState_3");
    EXPECT_EQ(table->NumStrings(), 10u);
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(3), false), "");
    EXPECT_EQ(table->NumStrings(), 10u);
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(5), false), "");
    EXPECT_EQ(table->NumStrings(), 11u);

    // A new table has only its own rows again.
    EXPECT_EQ(Fresh<ETouchState>()->NumStrings(), 9u);
}

TEST(StringifyEnumsTest, DumpPrintsTypeThenNamesByValue) {
    Fresh<ETabletOrientation>();
    EXPECT_EQ(DumpText<ETabletOrientation>(),
              "Type: [18ETabletOrientation]\n"
              "eTabletOrientationPortrait\n"
              "eTabletOrientationLandscape\n"
              "eTabletOrientationPortraitFlipped\n"
              "eTabletOrientationLandscapeFlipped\n"
              "\n");

    // An unnamed value looked up earlier shows as an empty line in its place;
    // the negative flag sorts first.
    Fresh<_OrvelMTProcessingMode>()->GetString(static_cast<_OrvelMTProcessingMode>(2), true);
    EXPECT_EQ(DumpText<_OrvelMTProcessingMode>(),
              "Type: [22_OrvelMTProcessingMode]\n"
              "OMTProcessingModeReserved\n"
              "OMTProcessingModeNone\n"
              "OMTProcessingModeObserver\n"
              "\n"
              "OMTProcessingModeGreedyObserver\n"
              "OMTProcessingModeChildofBrowser\n"
              "\n");
}

TEST(StringifyEnumsTest, DestroyWithoutATableDoesNothing) {
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(true), nullptr);
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(true), nullptr);
    auto* table = CStringifyEnums<ERequestStatus>::GetInstance(false);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(false), table);
    EXPECT_EQ(table->NumStrings(), 7u);
}

TEST(StringifyEnumsTest, ConcurrentFirstUseMakesOneTable) {
    CStringifyEnums<EDisplayAreaType>::GetInstance(true);
    std::vector<CStringifyEnums<EDisplayAreaType>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back(
            [&seen, i] { seen[i] = CStringifyEnums<EDisplayAreaType>::GetInstance(false); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (auto* table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
    EXPECT_EQ(seen[0]->NumStrings(), 2u);
}

}  // namespace
