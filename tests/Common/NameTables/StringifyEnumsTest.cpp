/*
 * Checks CStringifyEnums<T>, a per-type singleton that maps enumeration values to names.
 * GetInstance(false) returns the table and builds it on first use, while GetInstance(true)
 * discards it and returns null; the Fresh helper calls both so each test starts with only the
 * generated rows. GetString returns a name, or for an unnamed value either the empty string or, on
 * request, a made-up name built from the run-time type name and the signed number. Every such
 * lookup adds an empty row that NumStrings counts and Dump prints. The tests cover spot names,
 * signed printing, the dump layout and concurrent first use.
 */
#include "Common/Foundation/StringifyEnums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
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
    // Discarding first drops rows left by earlier lookups, so NumStrings and Dump see only the
    // generated names.
    CStringifyEnums<T>::GetInstance(true);
    return CStringifyEnums<T>::GetInstance(false);
}

template <typename T>
std::string Name(int value, bool makeUp = false) {
    // Uses whatever table exists, building one if none does.
    return CStringifyEnums<T>::GetInstance(false)->GetString(static_cast<T>(value), makeUp);
}

template <typename T>
std::string DumpText() {
    testing::internal::CaptureStdout();
    CStringifyEnums<T>::GetInstance(false)->Dump();
    // Flushes stdout so that text Dump left in the stdio buffer reaches the capture before it is
    // read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// What a diagnostic prints for a value without a name: the type as run-time
// type information spells it, then the number.
template <typename T>
std::string MadeUp(const std::string& number) {
    // For example, MadeUp<ETouchState>("3") gives an underscore, the type name, another underscore
    // and then 3.
    return "_" + std::string(CStringifyEnums<T>::TypeName()) + "_" + number;
}

template <typename T>
void ExpectNamesTheType(const char* sourceName) {
    SCOPED_TRACE(sourceName);
    // Only containment is checked, because the spelling around the name depends on the compiler's
    // type information.
    EXPECT_NE(std::string(CStringifyEnums<T>::TypeName()).find(sourceName), std::string::npos);
}

// A made-up name tells the reader which enumeration the number belongs to.
TEST(StringifyEnumsTest, MadeUpNamesNameTheirEnumeration) {
    ExpectNamesTheType<EEventIdentifier>("EEventIdentifier");
    ExpectNamesTheType<ECommand>("ECommand");
    ExpectNamesTheType<EAddressingMode>("EAddressingMode");
    ExpectNamesTheType<ELanguage>("ELanguage");
    ExpectNamesTheType<ETransducerType>("ETransducerType");
    ExpectNamesTheType<ETabletOrientation>("ETabletOrientation");
    ExpectNamesTheType<EAppGesture>("EAppGesture");
    ExpectNamesTheType<EGestureMethod>("EGestureMethod");
    ExpectNamesTheType<ECommandType>("ECommandType");
    ExpectNamesTheType<EInputAreaType>("EInputAreaType");
    ExpectNamesTheType<EDisplayAreaType>("EDisplayAreaType");
    ExpectNamesTheType<ENotificationID>("ENotificationID");
    ExpectNamesTheType<EFunctorID>("EFunctorID");
    ExpectNamesTheType<ETIDStatus>("ETIDStatus");
    ExpectNamesTheType<ETouchState>("ETouchState");
    ExpectNamesTheType<_OrvelMTProcessingMode>("_OrvelMTProcessingMode");
    ExpectNamesTheType<ERegionType>("ERegionType");
    ExpectNamesTheType<ERequestStatus>("ERequestStatus");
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

    // Tables keep sentinel names, such as MAX_COMMAND at 10, and leave unnamed gaps like 9 empty.
    EXPECT_EQ(Name<ECommand>(2), "ECommandSet");
    EXPECT_EQ(Name<ECommand>(9), "");
    EXPECT_EQ(Name<ECommand>(10), "MAX_COMMAND");
    EXPECT_EQ(Name<EAddressingMode>(6), "EAddrModeByString");
    EXPECT_EQ(Name<EAddressingMode>(7), "MAX_ADDRESSING_MODE");
    EXPECT_EQ(Name<ELanguage>(23), "ESlovak");
    EXPECT_EQ(Name<ELanguage>(24), "LAST_ELANGUAGE");
    // Class-scoped enumerations are named with their class qualifier.
    EXPECT_EQ(Name<EAppGesture>(0), "CAppGestureCommand::eAppGestureRotateCW");
    EXPECT_EQ(Name<EAppGesture>(10), "");
    EXPECT_EQ(Name<EAppGesture>(11), "CAppGestureCommand::eAppGestureMax");
    EXPECT_EQ(Name<EGestureMethod>(15), "CAppGestureCommand::eGestureMethodMouseCommandRight");
    EXPECT_EQ(Name<ECommandType>(0), "ENone");
    EXPECT_EQ(Name<ECommandType>(59), "EMetroDesktopToggle");
    EXPECT_EQ(Name<ECommandType>(60), "");
    EXPECT_EQ(Name<ECommandType>(69), "EButtonTypeMax");
    // ECommandType's values jump from 69 to 1000, and the table has names in both ranges.
    EXPECT_EQ(Name<ECommandType>(1000), "EButtonDefault");
    EXPECT_EQ(Name<ECommandType>(1011), "ETabletPCGroup");
    EXPECT_EQ(Name<EInputAreaType>(10), "eInputAreaTypeInset6x8");
    EXPECT_EQ(Name<EDisplayAreaType>(1), "eDisplayAreaTypePortionDisplay");
    EXPECT_EQ(Name<ENotificationID>(1), "eNotifyDriverQuit");
    EXPECT_EQ(Name<ENotificationID>(30), "eNotifyOKMChange");
    // 31 and 32 have enumerators, checked below, yet no names in the table.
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
    // With false, an unnamed value such as EFUNC_REJECTGROUP gives the empty string. With true,
    // EFUNC_PALMREGION, numbered 5, gives the made-up name.
    EXPECT_EQ(EnumToString(EFUNC_PENGROUPREGION, false), "EFUNC_PENGROUPREGION");
    EXPECT_EQ(EnumToString(EFUNC_MAXID, false), "EFUNC_MAXID");
    EXPECT_EQ(EnumToString(EFUNC_REJECTGROUP, false), "");
    EXPECT_EQ(EnumToString(EFUNC_PALMREGION, true), MadeUp<EFunctorID>("5"));
    EXPECT_EQ(EnumToString(ETIDStatusAccept, true), "ETIDStatusAccept");
}

TEST(StringifyEnumsTest, MadeUpNamesPrintEnumerationsAsSigned) {
    Fresh<_OrvelMTProcessingMode>();
    Fresh<ECommandType>();
    // The bit pattern 0x80000001 prints as the signed -2147483647, while 0x80000000 has a name of
    // its own.
    EXPECT_EQ(Name<_OrvelMTProcessingMode>(static_cast<int>(0x80000001u), true),
              MadeUp<_OrvelMTProcessingMode>("-2147483647"));
    EXPECT_EQ(Name<_OrvelMTProcessingMode>(static_cast<int>(0x80000000u), true),
              "OMTProcessingModeReserved");
    EXPECT_EQ(Name<ECommandType>(-1, true), MadeUp<ECommandType>("-1"));
}

TEST(StringifyEnumsTest, LookupOfAnUnnamedValueLeavesOneEmptyEntry) {
    auto* table = Fresh<ETouchState>();
    const uint32_t rows = table->NumStrings();
    // Worked count: the made-up lookup of 3 adds one row. A plain lookup of 3 again finds that
    // empty row and adds nothing, and a first lookup of 5 adds a second row.
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(3), true), MadeUp<ETouchState>("3"));
    EXPECT_EQ(table->NumStrings(), rows + 1);
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(3), false), "");
    EXPECT_EQ(table->NumStrings(), rows + 1);
    EXPECT_EQ(table->GetString(static_cast<ETouchState>(5), false), "");
    EXPECT_EQ(table->NumStrings(), rows + 2);

    // A new table has only its own rows again.
    EXPECT_EQ(Fresh<ETouchState>()->NumStrings(), rows);
}

TEST(StringifyEnumsTest, DumpPrintsTypeThenNamesByValue) {
    Fresh<ETabletOrientation>();
    // Layout: a Type line with the run-time name in brackets, then one name per line in value
    // order, then a blank line.
    EXPECT_EQ(DumpText<ETabletOrientation>(),
              "Type: [" + std::string(CStringifyEnums<ETabletOrientation>::TypeName()) + "]\n"
              "eTabletOrientationPortrait\n"
              "eTabletOrientationLandscape\n"
              "eTabletOrientationPortraitFlipped\n"
              "eTabletOrientationLandscapeFlipped\n"
              "\n");

    // An unnamed value looked up earlier shows as an empty line in its place;
    // the negative flag sorts first.
    Fresh<_OrvelMTProcessingMode>()->GetString(static_cast<_OrvelMTProcessingMode>(2), true);
    EXPECT_EQ(DumpText<_OrvelMTProcessingMode>(),
              "Type: [" + std::string(CStringifyEnums<_OrvelMTProcessingMode>::TypeName()) + "]\n"
              "OMTProcessingModeReserved\n"
              "OMTProcessingModeNone\n"
              "OMTProcessingModeObserver\n"
              "\n"
              "OMTProcessingModeGreedyObserver\n"
              "OMTProcessingModeChildofBrowser\n"
              "\n");
}

TEST(StringifyEnumsTest, DestroyWithoutATableDoesNothing) {
    // Returns null both when it discards a table built by an earlier test and when none is left. A
    // second call does no harm.
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(true), nullptr);
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(true), nullptr);
    auto* table = CStringifyEnums<ERequestStatus>::GetInstance(false);
    ASSERT_NE(table, nullptr);
    // Later calls return the same table until it is discarded.
    EXPECT_EQ(CStringifyEnums<ERequestStatus>::GetInstance(false), table);
    EXPECT_EQ(table->GetString(eRequestStatusInvalidParameterValue, false), "eRequestStatusInvalidParameterValue");
}

TEST(StringifyEnumsTest, ConcurrentFirstUseMakesOneTable) {
    // The table is discarded first so that the eight threads race to build it.
    CStringifyEnums<EDisplayAreaType>::GetInstance(true);
    std::vector<CStringifyEnums<EDisplayAreaType>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and all threads are joined before the slots are
        // read.
        threads.emplace_back(
            [&seen, i] { seen[i] = CStringifyEnums<EDisplayAreaType>::GetInstance(false); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (auto* table : seen) {
        EXPECT_EQ(table, seen[0]);
    }
    // The one table built during the race still holds the generated names.
    EXPECT_EQ(seen[0]->GetString(eDisplayAreaTypePortionDisplay, false), "eDisplayAreaTypePortionDisplay");
}

}  // namespace
