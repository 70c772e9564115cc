/*
 * Pins how the settings containers and the shared node base behave. The cases cover null entries
 * in maps and arrays, typed getters that won't convert between node classes and that cut integers
 * to narrower types, key order, key validation, merges that share nodes, deep copies, structural
 * equality, trace strings, class casts, the static language and platform filters, and the frozen
 * map form of geometry records. Assertions raised by the code under test are gathered by a
 * diagnostic capture object scoped to the test, so the tests check both results and exact
 * assertion texts. The filter test changes process-wide static state and resets it to empty at the
 * end.
 */
#include "Common/Foundation/Geometry.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// An enum with a fixed int32_t base, including a negative enumerator, used to check that the
// integer getters accept enum result types.
enum ETestEnum : int32_t { eTestEnumMinusOne = -1, eTestEnumSeven = 7 };

TEST(SettingsMap, NullNodeCountsButReadsAsAbsent)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    // A null stored under a key counts toward ObjectCount and shows in GetKeys and as null[] in
    // the trace. Every lookup still treats the key as absent and returns the default.
    map->SetKeyAndObject("a", nullptr);
    EXPECT_EQ(map->ObjectCount(), 1u);
    EXPECT_FALSE(map->IsKeyPresent("a"));
    EXPECT_EQ(map->ObjectForKey("a"), nullptr);
    EXPECT_EQ(map->TypeNameForKeyOrEmpty("a"), "");
    EXPECT_EQ(map->IntegerForKeyWithDefault("a", int64_t{9}), 9);
    EXPECT_EQ(map->GetTraceString(), "map[a:null[]]");
    EXPECT_EQ(map->GetKeys(), std::vector<std::string>{"a"});
    // Removing a present key drops its null entry; removing a key that was never added does
    // nothing.
    map->RemoveObjectForKey("a");
    map->RemoveObjectForKey("never there");
    EXPECT_EQ(map->ObjectCount(), 0u);
}

TEST(SettingsMap, TypedGettersNeverConvertBetweenClasses)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    // Each key holds a different node class, so every getter can be tried against a class it
    // doesn't match.
    map->SetKeyAndInteger("n", 3);
    map->SetKeyAndDouble("d", 2.5);
    map->SetKeyAndBool("b", true);
    map->SetKeyAndString("s", "12");
    map->SetKeyAndKEString("k", "text");

    EXPECT_EQ(map->IntegerForKeyWithDefault("n", int64_t{0}), 3);
    // An integer isn't read as a double, a double isn't read as an integer, and a string holding
    // '12' isn't parsed. Each mismatch returns the given default.
    EXPECT_EQ(map->DoubleForKeyWithDefault("n", 1.5), 1.5);
    EXPECT_EQ(map->DoubleForKeyWithDefault("d", 0.0), 2.5);
    EXPECT_EQ(map->IntegerForKeyWithDefault("d", int64_t{-4}), -4);
    EXPECT_TRUE(map->BoolForKeyWithDefault("b", false));
    EXPECT_FALSE(map->BoolForKeyWithDefault("n", false));
    EXPECT_EQ(map->IntegerForKeyWithDefault("s", int64_t{0}), 0);
    EXPECT_EQ(map->StringForKeyWithDefault("s", "def"), "12");
    // String and KEString are separate classes here too, so each getter finds only its own kind.
    EXPECT_EQ(map->StringForKeyWithDefault("k", "def"), "def");
    EXPECT_EQ(map->KEStringForKeyWithDefault("k", "def"), "text");
    EXPECT_EQ(map->KEStringForKeyWithDefault("s", "def"), "def");
    EXPECT_EQ(map->StringForKeyWithDefault("absent", "def"), "def");

    // The template ObjectForKey returns null on a class mismatch, and ObjectForKeyWithDefault then
    // returns the fallback pointer itself.
    EXPECT_NE(map->ObjectForKey<CSettingsInteger>("n"), nullptr);
    EXPECT_EQ(map->ObjectForKey<CSettingsDouble>("n"), nullptr);
    EXPECT_EQ(map->ObjectForKey<CSettingsString>("k"), nullptr);
    const CSettingsMapPtr fallback = CSettingsMap::New();
    EXPECT_EQ(map->ObjectForKeyWithDefault<CSettingsMap>("n", fallback), fallback);
    EXPECT_EQ(map->TypeNameForKeyOrEmpty("k"), "kestring");
}

TEST(SettingsMap, NarrowIntegerGetterWidensDefaultAndCutsResult)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("n", 3);
    map->SetKeyAndInteger("big", 300);
    map->SetKeyAndInteger("minus", -1);
    map->SetKeyAndInteger("seven", 7);

    // The stored value is cut to the requested type: 300 as unsigned char is 300 - 256 = 44, and
    // -1 as unsigned int is 0xFFFFFFFF.
    EXPECT_EQ(map->IntegerForKeyWithDefault<unsigned char>("n", 0), 3);
    EXPECT_EQ(map->IntegerForKeyWithDefault<unsigned char>("big", 0), 44);
    // Defaults survive the widening and cutting unchanged, so -1 for short and the full unsigned
    // long maximum come back as given.
    EXPECT_EQ(map->IntegerForKeyWithDefault<short>("absent", -1), -1);
    EXPECT_EQ(map->IntegerForKeyWithDefault<unsigned short>("absent", 0xFFFF), 0xFFFF);
    EXPECT_EQ(map->IntegerForKeyWithDefault<unsigned int>("minus", 0), 0xFFFFFFFFu);
    EXPECT_EQ(map->IntegerForKeyWithDefault<unsigned long>("absent", std::numeric_limits<unsigned long>::max()),
              std::numeric_limits<unsigned long>::max());
    // Enums with an int32_t base go through the same path, so the stored 7 comes back as
    // eTestEnumSeven.
    EXPECT_EQ(map->IntegerForKeyWithDefault<ETestEnum>("seven", eTestEnumMinusOne), eTestEnumSeven);
    EXPECT_EQ(map->IntegerForKeyWithDefault<ETestEnum>("absent", eTestEnumMinusOne), eTestEnumMinusOne);
}

TEST(SettingsMap, KeysAreOrderedAsUnsignedBytes)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    // Keys compare as unsigned bytes: 'B' (0x42) sorts before 'a' (0x61), and a prefix sorts
    // before its extension ('a' before 'ab').
    for (const char* key : {"b", "B", "a", "ab"}) {
        map->SetKeyAndBool(key, true);
    }
    map->SetKeyAndBool("\xC3\xA9", true);   // a byte above 0x7F sorts after ASCII
    EXPECT_EQ(map->GetKeys(), (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(SettingsMap, InvalidXmlNameIsStoredAndReported)
{
    orveltest::DiagCapture diag;
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("good", 1);
    EXPECT_TRUE(diag.Assertions().empty());
    // A key that isn't a valid XML name, here one with a space, is still stored and read back, but
    // setting it raises exactly one isValidXMLName assertion.
    map->SetKeyAndInteger("two words", 2);
    EXPECT_TRUE(diag.AssertionsAre({"isValidXMLName"}));
    EXPECT_EQ(map->IntegerForKeyWithDefault("two words", int64_t{0}), 2);
    // Clearing here means the check below sees only assertions raised by DeepCopy.
    diag.Clear();
    // A copy keeps the keys as they were stored, without a word: a tree a
    // peer sent is the peer's.
    const CSettingsMapPtr copy = CSettingsMap::CastToMap(map->DeepCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->IntegerForKeyWithDefault("two words", int64_t{0}), 2);
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST(SettingsMap, MergeInsertsTheOtherMapsNodesThemselves)
{
    const CSettingsMapPtr target = CSettingsMap::New();
    target->SetKeyAndInteger("x", 2);
    target->SetKeyAndInteger("y", 3);
    const CSettingsMapPtr other = CSettingsMap::New();
    other->SetKeyAndInteger("x", 1);
    other->SetKeyAndObject("z", nullptr);

    // Each key of the other map replaces the target's entry: x goes from 2 to 1, y stays 3, and z
    // arrives as a null entry. Merging a null map changes nothing.
    target->MergeMapObject(other);
    target->MergeMapObject(nullptr);
    EXPECT_EQ(target->GetTraceString(), "map[x:integer[1], y:integer[3], z:null[]]");
    EXPECT_EQ(target->ObjectForKey("x"), other->ObjectForKey("x"));
    // Shared, not copied: a change through one tree shows in the other.
    other->ObjectForKey<CSettingsInteger>("x")->SetValue(5);
    EXPECT_EQ(target->IntegerForKeyWithDefault("x", int64_t{0}), 5);
}

TEST(SettingsMap, DeepCopyIsIndependent)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddInteger(1);
    map->SetKeyAndObject("list", array);
    map->SetKeyAndObject("raw", CSettingsBytes::New({1, 2}));

    // CastToMap turns the base-typed DeepCopy result back into a map. The ASSERT stops the test if
    // the copy came back as another class.
    const CSettingsMapPtr copy = CSettingsMap::CastToMap(map->DeepCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTraceString(), map->GetTraceString());
    EXPECT_NE(copy->ObjectForKey("list"), array);
    // Changing the original's array and bytes after the copy leaves the copy with one integer and
    // the two-byte text AQI.
    array->AddInteger(2);
    map->ObjectForKey<CSettingsBytes>("raw")->SetValue({});
    EXPECT_EQ(copy->GetTraceString(), "map[list:array[0:integer[1]], raw:bytes[AQI]]");
}

TEST(SettingsTree, Equality)
{
    const CSettingsMapPtr ab = CSettingsMap::New();
    ab->SetKeyAndInteger("a", 1);
    ab->SetKeyAndString("b", "s");
    const CSettingsMapPtr ba = CSettingsMap::New();
    ba->SetKeyAndString("b", "s");
    ba->SetKeyAndInteger("a", 1);
    // Map equality compares entries by key, not by insertion order, and holds in both directions.
    EXPECT_TRUE(ab->IsEqualTo(ba));
    EXPECT_TRUE(ba->IsEqualTo(ab));

    const CSettingsMapPtr asDouble = CSettingsMap::New();
    asDouble->SetKeyAndDouble("a", 1.0);
    asDouble->SetKeyAndString("b", "s");
    // The same value held in a different node class, or the same values under another key, makes
    // the maps unequal. A null pointer or a container of another class does too.
    EXPECT_FALSE(ab->IsEqualTo(asDouble));

    const CSettingsMapPtr otherKey = CSettingsMap::New();
    otherKey->SetKeyAndInteger("a", 1);
    otherKey->SetKeyAndString("c", "s");
    EXPECT_FALSE(ab->IsEqualTo(otherKey));
    EXPECT_FALSE(ab->IsEqualTo(nullptr));
    EXPECT_FALSE(ab->IsEqualTo(CSettingsArray::New()));

    // Kept as it always was: the other side hides its null nodes, so a tree
    // holding a null node equals nothing, not even itself.
    const CSettingsMapPtr withNull = CSettingsMap::New();
    withNull->SetKeyAndObject("n", nullptr);
    EXPECT_FALSE(withNull->IsEqualTo(withNull));
    const CSettingsArrayPtr arrayWithNull = CSettingsArray::New();
    arrayWithNull->AddObject(nullptr);
    EXPECT_FALSE(arrayWithNull->IsEqualTo(arrayWithNull));

    // Empty containers of the same class compare equal, and so do two NULL nodes; a NULL node is
    // unequal to a null pointer.
    EXPECT_TRUE(CSettingsArray::New()->IsEqualTo(CSettingsArray::New()));
    EXPECT_TRUE(CSettingsMap::New()->IsEqualTo(CSettingsMap::New()));
    EXPECT_TRUE(CSettingsNULL::New()->IsEqualTo(CSettingsNULL::New()));
    EXPECT_FALSE(CSettingsNULL::New()->IsEqualTo(nullptr));

    const CSettingsArrayPtr a12 = CSettingsArray::New();
    a12->AddInteger(1);
    a12->AddInteger(2);
    const CSettingsArrayPtr a21 = CSettingsArray::New();
    a21->AddInteger(2);
    a21->AddInteger(1);
    // Array equality is by position: the same elements in another order differ, while a deep copy
    // compares equal.
    EXPECT_FALSE(a12->IsEqualTo(a21));
    EXPECT_TRUE(a12->IsEqualTo(a12->DeepCopy()));
}

TEST(SettingsTree, TraceStrings)
{
    const CSettingsMapPtr inner = CSettingsMap::New();
    inner->SetKeyAndString("c", "x");
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndObject("b", inner);
    map->SetKeyAndInteger("a", 1);
    // Map traces list entries in key order, whatever order they were set in, and nest the child
    // traces. Array traces prefix each entry with its index and show a null slot as null[].
    EXPECT_EQ(map->GetTraceString(), "map[a:integer[1], b:map[c:string[x]]]");

    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddBool(true);
    array->AddObject(nullptr);
    EXPECT_EQ(array->GetTraceString(), "array[0:bool[true], 1:null[]]");
    EXPECT_EQ(CSettingsMap::New()->GetTraceString(), "map[]");
    EXPECT_EQ(CSettingsArray::New()->GetTraceString(), "array[]");
    // Containers and NULL nodes have no scalar text, so GetStringValue gives an empty string.
    EXPECT_EQ(map->GetStringValue(), "");
    EXPECT_EQ(array->GetStringValue(), "");
    EXPECT_EQ(CSettingsNULL::New()->GetStringValue(), "");
}

TEST(SettingsArray, IndexRules)
{
    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddInteger(10);
    array->AddObject(nullptr);
    EXPECT_EQ(array->ObjectCount(), 2u);
    // A null slot reads as absent with an empty type name, the same as an index past the end.
    EXPECT_EQ(array->ObjectForIndex(1), nullptr);
    EXPECT_EQ(array->TypeNameForIndexOrEmpty(1), "");
    EXPECT_EQ(array->TypeNameForIndexOrEmpty(0), "integer");
    EXPECT_EQ(array->ObjectForIndex(7), nullptr);

    // SetObjectAtIndex ignores an index beyond the end (5 when there are two entries), appends at
    // exactly the end (2), and otherwise replaces the entry, even with null.
    array->SetObjectAtIndex(5, CSettingsBool::New(true));
    EXPECT_EQ(array->ObjectCount(), 2u);
    array->SetObjectAtIndex(2, CSettingsBool::New(true));
    EXPECT_EQ(array->ObjectCount(), 3u);
    array->SetObjectAtIndex(0, nullptr);
    EXPECT_EQ(array->GetTraceString(), "array[0:null[], 1:null[], 2:bool[true]]");
    EXPECT_EQ(array->GetIndexes(), (std::vector<size_t>{0, 1, 2}));

    // These land at indexes 3, 4 and 5, giving the getters below a double, a string and an integer
    // outside the byte range.
    array->AddDouble(0.5);
    array->AddString("s");
    array->AddInteger(300);
    EXPECT_TRUE(array->BoolForIndexWithDefault(2, false));
    EXPECT_EQ(array->DoubleForIndexWithDefault(3, 0.0), 0.5);
    EXPECT_EQ(array->DoubleForIndexWithDefault(5, 1.5), 1.5);
    EXPECT_EQ(array->StringForIndexWithDefault(4, "d"), "s");
    // Index 0 now holds null, so the string getter falls back to 'd'.
    EXPECT_EQ(array->StringForIndexWithDefault(0, "d"), "d");
    EXPECT_EQ(array->IntegerForIndexWithDefault(5, int64_t{0}), 300);
    EXPECT_EQ(array->IntegerForIndexWithDefault<unsigned short>(9, 0xFFFF), 0xFFFF);
    // As with maps, 300 read as unsigned char is cut to 44.
    EXPECT_EQ(array->IntegerForIndexWithDefault<unsigned char>(5, 0), 44);
    EXPECT_NE(array->ObjectForIndex<CSettingsString>(4), nullptr);
    EXPECT_EQ(array->ObjectForIndex<CSettingsInteger>(4), nullptr);
}

TEST(SettingsArray, IsStringPresent)
{
    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddString("");
    array->AddObject(CSettingsKEString::New("key"));
    array->AddString("abc");
    // A true second argument makes the match case-insensitive. KEString entries aren't searched as
    // strings, so 'key' isn't found in either mode.
    EXPECT_TRUE(array->IsStringPresent("ABC", true));
    EXPECT_FALSE(array->IsStringPresent("ABC", false));
    EXPECT_TRUE(array->IsStringPresent("abc", false));
    EXPECT_FALSE(array->IsStringPresent("key", false));
    EXPECT_FALSE(array->IsStringPresent("KEY", true));
    EXPECT_FALSE(array->IsStringPresent("", true));
}

TEST(SettingsTree, CastsByClassAndByTagAgree)
{
    // One node of each class that has a static cast helper below, plus a NULL node.
    const CSettingsObjectPtr nodes[] = {
        CSettingsMap::New(),           CSettingsArray::New(),        CSettingsNULL::New(),
        CSettingsString::New("s"),     CSettingsKEString::New("k"),  CSettingsInteger::New(1),
        CSettingsDouble::New(1.0),     CSettingsBool::New(true),     CSettingsBytes::New({1}),
    };
    for (const CSettingsObjectPtr& node : nodes) {
        SCOPED_TRACE(node->GetTypeName());
        // Each static cast helper must accept exactly the nodes that the template CastTo accepts,
        // and a deep copy must keep the class.
        EXPECT_EQ(CSettingsMap::CastToMap(node, true) != nullptr, node->CastTo<CSettingsMap>() != nullptr);
        EXPECT_EQ(CSettingsArray::CastToArray(node) != nullptr, node->CastTo<CSettingsArray>() != nullptr);
        EXPECT_EQ(CSettingsString::CastToString(node) != nullptr, node->CastTo<CSettingsString>() != nullptr);
        EXPECT_EQ(CSettingsKEString::CastToKEString(node) != nullptr, node->CastTo<CSettingsKEString>() != nullptr);
        EXPECT_EQ(CSettingsInteger::CastToInteger(node) != nullptr, node->CastTo<CSettingsInteger>() != nullptr);
        EXPECT_EQ(CSettingsDouble::CastToDouble(node) != nullptr, node->CastTo<CSettingsDouble>() != nullptr);
        EXPECT_EQ(CSettingsBool::CastToBool(node) != nullptr, node->CastTo<CSettingsBool>() != nullptr);
        EXPECT_EQ(CSettingsBytes::CastToBytes(node) != nullptr, node->CastTo<CSettingsBytes>() != nullptr);
        EXPECT_EQ(node->DeepCopy()->GetTypeName(), node->GetTypeName());
    }
    // A KEString doesn't cast to String, and casting null gives null.
    EXPECT_EQ(CSettingsString::CastToString(CSettingsKEString::New("k")), nullptr);
    EXPECT_EQ(CSettingsMap::CastToMap(nullptr), nullptr);
    EXPECT_EQ(CSettingsInteger::CastToInteger(nullptr), nullptr);
}

TEST(SettingsObject, LanguageAndPlatformFilters)
{
    struct Case {
        const char* langFilter;
        const char* platFilter;
        const char* lang;
        const char* plat;
        bool valid;
    };
    // An empty filter lets everything through, and an empty language or platform on the checked
    // side passes any filter. Otherwise the match is case-sensitive, so 'EN' fails 'en', and both
    // language and platform must pass.
    const Case cases[] = {
        {"", "", "de", "mac", true},     {"en", "", "en", "", true},     {"en", "", "de", "", false},
        {"en", "", "", "", true},        {"en", "", "EN", "", false},    {"", "mac", "", "mac", true},
        {"", "mac", "", "win", false},   {"", "mac", "", "", true},      {"en", "mac", "de", "mac", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.langFilter) + "/" + c.platFilter + " " + c.lang + "/" + c.plat);
        CSettingsObject::SetLanguageIDFilter(c.langFilter);
        CSettingsObject::SetPlatformIDFilter(c.platFilter);
        EXPECT_EQ(CSettingsObject::LanguageIDFilter(), c.langFilter);
        EXPECT_EQ(CSettingsObject::PlatformIDFilter(), c.platFilter);
        EXPECT_EQ(CSettingsObject::ValidForCurrentLangAndPlat(c.lang, c.plat), c.valid);
    }
    // The filters are process-wide statics, so they are reset here to keep later tests unfiltered.
    CSettingsObject::SetLanguageIDFilter("");
    CSettingsObject::SetPlatformIDFilter("");
}

TEST(SettingsObject, FrozenGeometryRecords)
{
    orveltest::DiagCapture diag;
    // Round-trips rectangles with both Epsilon values, plus a zero-size one, through the frozen
    // map form.
    for (const SRect& rect : {SRect(SPoint(10, 20), 5, 8, 0), SRect(SPoint(10, 20), 5, 8, 1), SRect(SPoint(-3, 4), 0, 0, 0)}) {
        const CSettingsObjectPtr frozen = CSettingsObject::FromComplexType(rect);
        EXPECT_EQ(CSettingsObject::ToComplexType<SRect>(frozen), rect);
    }
    const CSettingsMapPtr frozen = CSettingsMap::CastToMap(CSettingsObject::FromComplexType(SRect(SPoint(10, 20), 5, 8, 1)));
    ASSERT_NE(frozen, nullptr);
    // For Left 10, Top 20, width 5, height 8 and Epsilon 1, the record holds Right 14 and Bottom
    // 27, one less than 10 + 5 and 20 + 8. The keys appear in byte order.
    EXPECT_EQ(frozen->GetTraceString(),
              "map[Bottom:integer[27], Epsilon:integer[1], Left:integer[10], Right:integer[14], Top:integer[20]]");

    const SPoint point(-7, 9);
    EXPECT_EQ(CSettingsObject::ToComplexType<SPoint>(CSettingsObject::FromComplexType(point)), point);
    // A point freezes to a map with two keys, x and y.
    EXPECT_EQ(CSettingsObject::FromComplexType(point)->GetTraceString(), "map[x:integer[-7], y:integer[9]]");
    EXPECT_TRUE(diag.Assertions().empty());

    // Input that isn't a map, or is null, returns a zeroed value and raises one assertion per call
    // naming the expected type.
    EXPECT_EQ(CSettingsObject::ToComplexType<SRect>(CSettingsInteger::New(1)), SRect(0));
    EXPECT_EQ(CSettingsObject::ToComplexType<SPoint>(nullptr), SPoint(0, 0));
    EXPECT_TRUE(diag.AssertionsAre({"map && \"This isn't a frozen SRect\"",
                                    "map && \"This isn't a frozen SPoint\""}));
    diag.Clear();

    const CSettingsMapPtr partial = CSettingsMap::New();
    partial->SetKeyAndInteger("Left", 2);
    partial->SetKeyAndInteger("Right", 12);
    partial->SetKeyAndInteger("x", 4);
    // Each missing Top, Bottom or y key reads as 0 and raises its own IsKeyPresent assertion; the
    // missing Epsilon raises none. With Left 2, Right 12 and no Epsilon, the width comes out as
    // 10. The rectangle ignores the x key, while the point reads it.
    EXPECT_EQ(CSettingsObject::ToComplexType<SRect>(partial), SRect(SPoint(2, 0), 10, 0, 0));
    EXPECT_EQ(CSettingsObject::ToComplexType<SPoint>(partial), SPoint(4, 0));
    EXPECT_TRUE(diag.AssertionsAre({"map->IsKeyPresent(\"Top\")", "map->IsKeyPresent(\"Bottom\")",
                                    "map->IsKeyPresent(\"y\")"}));
}

} // namespace
