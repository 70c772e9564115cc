/*
 * Exercises FileVersion, a five-byte version value. The tests cover parsing from text, the
 * validity and release predicates, the raw byte layout, and conversion to text and to packed
 * integers in each EVersionStyle and back. They also cover ordering and the in-place
 * OldStyleToSimpleShort rewrite. Any test that can break a precondition opens an
 * orveltest::DiagCapture, which records assertion reports instead of stopping, so a case can
 * require either no report or an exact set of reported expressions. Table tests open a fresh
 * capture per row so reports never carry across rows, and PrintTo gives gtest a readable form for
 * failure messages.
 */
#include "Common/Foundation/FileVersion.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

using V = FileVersion;

// Readable failure messages (found by argument-dependent lookup).
void PrintTo(const FileVersion& v, std::ostream* os);
// Wraps each accessor in unsigned{} so byte-sized fields stream as digits rather than as
// characters.
void PrintTo(const FileVersion& v, std::ostream* os)
{
    *os << unsigned{v.Major()} << '.' << unsigned{v.Minor()} << '.' << unsigned{v.Variation()} << " kind "
        << unsigned{v.Release()} << " build " << unsigned{v.Build()};
}

TEST(FileVersion, ParseTable)
{
    // Rows pin the parser's rules. A suffix letter picks the kind (a, b or B, d, f, w, ?) and the
    // digits after it give the build, while '-' or a fourth dotted part gives a final build. The
    // web flag turns three-part text into the web kind and keeps its build. Two-part text splits
    // its second number into minor and variation digits with the unknown kind: '6.21' gives 6.2.1
    // and '10.4' gives 10.0.4. Spaces are skipped, parsing stops at a non-digit part, one number
    // or empty text gives the default value, 300 keeps its low byte (300 − 256 = 44) and a huge
    // major becomes 255.
    struct {
        const char* text;
        bool web;
        FileVersion expected;
    } const cases[] = {
        {"4.2.6", false, V(4, 2, 6, V::EFinalVersion, 0)},
        {"4.2.6-12", false, V(4, 2, 6, V::EFinalVersion, 12)},
        {"2.1.0b3", false, V(2, 1, 0, V::EBetaVersion, 3)},
        {"2.1.0B3", false, V(2, 1, 0, V::EBetaVersion, 3)},
        {"1.0.0a7", false, V(1, 0, 0, V::EAlphaVersion, 7)},
        {"1.2.3d", false, V(1, 2, 3, V::EDevelopmentVersion, 0)},
        {"1.2.3?4", false, V(1, 2, 3, V::EUnknownVersion, 4)},
        {"1.2.3f9", false, V(1, 2, 3, V::EFinalVersion, 9)},
        {"4.2.6.12", false, V(4, 2, 6, V::EFinalVersion, 12)},
        {"5.1.2w1", false, V(5, 1, 2, V::EWebVersion, 1)},
        {"4.2.6", true, V(4, 2, 6, V::EWebVersion, 0)},
        {"4.2.6b5", true, V(4, 2, 6, V::EWebVersion, 5)},
        {"6.21", false, V(6, 2, 1, V::EUnknownVersion, 0)},
        {"10.4", false, V(10, 0, 4, V::EUnknownVersion, 0)},
        {"300.2.1", false, V(44, 2, 1, V::EFinalVersion, 0)},
        {"7", false, V()},
        {"", false, V()},
        {"", true, V()},
        {" 4 . 2 . 6 ", false, V(4, 2, 6, V::EFinalVersion, 0)},
        {"4.x.6", false, V(4, 0, 0, V::EFinalVersion, 0)},
        {"4.2.", false, V(4, 2, 0, V::EFinalVersion, 0)},
        {"x.y", false, V()},
        {"99999999999999999999.1.1", false, V(255, 1, 1, V::EFinalVersion, 0)},
    };
    for (const auto& c : cases) {
        // A new capture per row charges any report to that row's text; none of these inputs may
        // raise one.
        orveltest::DiagCapture cap;
        EXPECT_EQ(FileVersion(c.text, c.web), c.expected) << '"' << c.text << "\" web " << c.web;
        EXPECT_TRUE(cap.Assertions().empty()) << c.text;
    }
}

TEST(FileVersion, ShortFormIgnoresWebFlagButReportsIt)
{
    orveltest::DiagCapture cap;
    // Two-part text ignores the web flag and still yields the unknown kind, but the ignored flag
    // is reported as the failed expression !bIsWeb_I.
    EXPECT_EQ(FileVersion("6.21", true), V(6, 2, 1, V::EUnknownVersion, 0));
    EXPECT_TRUE(cap.AssertionsAre({"!bIsWeb_I"}));
}

TEST(FileVersion, ValidityAndRelease)
{
    // A default value and a one-number parse are invalid. An all-zero version with the final kind,
    // or with the unknown kind and build 1, is valid, so validity does not need nonzero version
    // numbers.
    EXPECT_FALSE(V().IsValid());
    EXPECT_FALSE(V("7").IsValid());
    EXPECT_TRUE(V(0, 0, 0, V::EFinalVersion, 0).IsValid());
    EXPECT_TRUE(V(0, 0, 0, V::EUnknownVersion, 1).IsValid());
    // Released holds for the final and web kinds and fails for development and unknown.
    EXPECT_TRUE(V(1, 0, 0, V::EFinalVersion, 0).Released());
    EXPECT_TRUE(V(1, 0, 0, V::EWebVersion, 0).Released());
    EXPECT_FALSE(V(1, 0, 0, V::EDevelopmentVersion, 0).Released());
    EXPECT_FALSE(V(1, 0, 0, V::EUnknownVersion, 0).Released());
}

TEST(FileVersion, FiveByteForm)
{
    const V v(4, 2, 6, V::EBetaVersion, 12);
    unsigned char bytes[5];
    // Copies the object's raw bytes to pin both its size and its field order: major, minor,
    // variation, release kind, then build, one byte each.
    std::memcpy(bytes, &v, sizeof v);
    const unsigned char expected[5] = {4, 2, 6, 2, 12};
    EXPECT_EQ(std::memcmp(bytes, expected, 5), 0);
}

TEST(FileVersion, TextForms)
{
    // Rows pin each style. The release style writes '-build' for a final version and a kind letter
    // otherwise, printing '?' for the unknown kind and for a kind value outside the enum.
    // Four-part appends the build after a dot, and three-part drops it. Both short styles join the
    // minor and variation digits after the major (10.4.2 as '10.42'). Hex prints major and minor
    // as lowercase hex. A style outside the enum, 6 or -1, yields an empty string with no report.
    struct {
        FileVersion v;
        V::EVersionStyle style;
        const char* text;
    } const cases[] = {
        {V(4, 2, 6, V::EFinalVersion, 12), V::EStyleWithRelease, "4.2.6-12"},
        {V(2, 1, 0, V::EBetaVersion, 3), V::EStyleWithRelease, "2.1.0b3"},
        {V(1, 0, 0, V::EUnknownVersion, 0), V::EStyleWithRelease, "1.0.0?0"},
        {V(1, 0, 0, static_cast<V::ERELEASE>(9), 0), V::EStyleWithRelease, "1.0.0?0"},
        {V(4, 2, 6, V::EFinalVersion, 12), V::EStyleFourPart, "4.2.6.12"},
        {V(4, 2, 6, V::EFinalVersion, 0), V::EStyleThreePart, "4.2.6"},
        {V(10, 4, 2, V::EUnknownVersion, 0), V::EStyleShort, "10.42"},
        {V(10, 4, 2, V::EUnknownVersion, 0), V::EStyleShortUnknown, "10.42"},
        {V(0x10, 0x05, 0, V::EUnknownVersion, 0), V::EStyleHex, "10.05"},
        {V(0x10, 0x12, 0, V::EUnknownVersion, 0), V::EStyleHex, "10.12"},
        {V(0xAB, 0x0C, 0, V::EUnknownVersion, 0), V::EStyleHex, "ab.c"},
        {V(1, 2, 3, V::EFinalVersion, 0), static_cast<V::EVersionStyle>(6), ""},
        {V(1, 2, 3, V::EFinalVersion, 0), static_cast<V::EVersionStyle>(-1), ""},
    };
    for (const auto& c : cases) {
        orveltest::DiagCapture cap;
        EXPECT_EQ(c.v.AsString(c.style), c.text) << "style " << int{c.style};
        EXPECT_TRUE(cap.Assertions().empty()) << c.text;
    }
    // Text written in styles 0 and 1 reads back to the same value.
    for (const V v : {V(4, 2, 6, V::EFinalVersion, 12), V(2, 1, 0, V::EBetaVersion, 3),
                      V(9, 8, 7, V::EDevelopmentVersion, 200), V(1, 2, 3, V::EWebVersion, 4)}) {
        // The release style carries both kind and build, so parsing its text restores every field,
        // including the development kind with build 200.
        EXPECT_EQ(V(v.AsString(V::EStyleWithRelease)), v);
    }
    // Four-part text parses back as a final version, so this round trip holds for a final value,
    // here with build 77.
    EXPECT_EQ(V(V(4, 2, 6, V::EFinalVersion, 77).AsString(V::EStyleFourPart)), V(4, 2, 6, V::EFinalVersion, 77));
}

TEST(FileVersion, TextFormPreconditionsOnlyReport)
{
    // When a style's precondition fails it still produces text. Four-part prints a beta's build
    // without its kind, three-part drops both kind and build, and the short styles join the digits
    // whatever the kind. Hex prints major 1 and minor 2 as '1.02' and ignores variation and build.
    // Each row lists every expression that must be reported.
    struct {
        FileVersion v;
        V::EVersionStyle style;
        const char* text;
        std::vector<std::string> assertions;
    } const cases[] = {
        {V(1, 2, 3, V::EBetaVersion, 4), V::EStyleFourPart, "1.2.3.4", {"mRelease == FileVersion::EFinalVersion"}},
        {V(1, 2, 3, V::EBetaVersion, 4), V::EStyleThreePart, "1.2.3",
         {"mRelease == FileVersion::EFinalVersion", "mBuild == 0"}},
        {V(1, 2, 3, V::EFinalVersion, 0), V::EStyleShort, "1.23", {"mRelease == FileVersion::EUnknownVersion"}},
        {V(1, 2, 3, V::EFinalVersion, 0), V::EStyleShortUnknown, "1.23", {"mRelease == FileVersion::EUnknownVersion"}},
        {V(1, 2, 3, V::EFinalVersion, 4), V::EStyleHex, "1.02",
         {"mVariation == 0", "mBuild == 0", "mRelease == FileVersion::EUnknownVersion"}},
    };
    for (const auto& c : cases) {
        orveltest::DiagCapture cap;
        EXPECT_EQ(c.v.AsString(c.style), c.text);
        EXPECT_TRUE(cap.AssertionsAre(c.assertions)) << c.text;
    }
}

TEST(FileVersion, NumberForms)
{
    orveltest::DiagCapture cap;
    // The short style packs major × 0x10000 + minor × 10 + variation, so 10 × 65536 + 42 = 655402.
    EXPECT_EQ(V(10, 4, 2, V::EUnknownVersion, 0).AsLong(V::EStyleShort), 10u * 0x10000 + 42);
    // Three-part and short-unknown place major, minor and variation in bits 16–23, 8–15 and 0–7.
    EXPECT_EQ(V(4, 2, 6, V::EFinalVersion, 0).AsLong(V::EStyleThreePart), 0x040206u);
    EXPECT_EQ(V(4, 2, 6, V::EUnknownVersion, 0).AsLong(V::EStyleShortUnknown), 0x040206u);
    // Hex places the major byte above the minor byte in one 16-bit value.
    EXPECT_EQ(V(0x10, 0x05, 0, V::EUnknownVersion, 0).AsLong(V::EStyleHex), 0x1005u);
    EXPECT_TRUE(cap.Assertions().empty());

    // The two text-only styles have no numeric form: each returns 0 and reports the unsupported
    // style.
    EXPECT_EQ(V(4, 2, 6, V::EFinalVersion, 0).AsLong(V::EStyleWithRelease), 0u);
    EXPECT_EQ(V(4, 2, 6, V::EFinalVersion, 0).AsLong(V::EStyleFourPart), 0u);
    EXPECT_TRUE(cap.AssertionsAre({"\"This style not supported as number\"",
                                   "\"This style not supported as number\""}));
    // Clear empties the capture so the next AssertionsAre sees only reports from the calls that
    // follow.
    cap.Clear();
    // Out-of-range digits are still packed: 0x10000 + 30 × 10 + 12 = 65848, so minor 30 spills
    // into the hundreds. One report is raised per broken precondition.
    EXPECT_EQ(V(1, 30, 12, V::EBetaVersion, 0).AsLong(V::EStyleShort), 0x10000u + 300 + 12);
    EXPECT_TRUE(cap.AssertionsAre({"mMinor < 25", "mVariation < 10",
                                   "mRelease == FileVersion::EUnknownVersion"}));
    cap.Clear();
    // A beta packs to the same 0x010203 in both byte-per-field styles, and each call reports only
    // its own kind precondition.
    EXPECT_EQ(V(1, 2, 3, V::EBetaVersion, 0).AsLong(V::EStyleThreePart), 0x010203u);
    EXPECT_EQ(V(1, 2, 3, V::EBetaVersion, 0).AsLong(V::EStyleShortUnknown), 0x010203u);
    EXPECT_TRUE(cap.AssertionsAre({"mRelease == FileVersion::EFinalVersion",
                                   "mRelease == FileVersion::EUnknownVersion"}));
}

TEST(FileVersion, FromNumber)
{
    orveltest::DiagCapture cap;
    // Unpacking reverses AsLong. Three-part yields the final kind and ignores bits above 23, so
    // 0xFF040206 gives 4.2.6. Short-unknown and short yield the unknown kind, and 655402 splits
    // into major 10, minor 4 and variation 2.
    EXPECT_EQ(V(0x040206u, V::EStyleThreePart), V(4, 2, 6, V::EFinalVersion, 0));
    EXPECT_EQ(V(0xFF040206u, V::EStyleThreePart), V(4, 2, 6, V::EFinalVersion, 0));
    EXPECT_EQ(V(0x040206u, V::EStyleShortUnknown), V(4, 2, 6, V::EUnknownVersion, 0));
    EXPECT_EQ(V(10u * 0x10000 + 42, V::EStyleShort), V(10, 4, 2, V::EUnknownVersion, 0));
    // Hex reads only the low 16 bits, so 0xFF1005 still gives major 0x10 and minor 0x05.
    EXPECT_EQ(V(0x1005u, V::EStyleHex), V(0x10, 0x05, 0, V::EUnknownVersion, 0));
    EXPECT_EQ(V(0xFF1005u, V::EStyleHex), V(0x10, 0x05, 0, V::EUnknownVersion, 0));
    EXPECT_TRUE(cap.Assertions().empty());
    // Round trips through the number forms.
    const V shortForm(10, 4, 2, V::EUnknownVersion, 0);
    EXPECT_EQ(V(shortForm.AsLong(V::EStyleShort), V::EStyleShort), shortForm);

    // The text styles 0 and 1 and the out-of-range styles 6 and -3 each give the default value
    // with one report apiece, four in total.
    for (int style : {0, 1, 6, -3}) {
        EXPECT_EQ(V(0x040206u, static_cast<V::EVersionStyle>(style)), V()) << style;
    }
    EXPECT_EQ(cap.Assertions().size(), 4u);
    EXPECT_TRUE(cap.HasAssertion("\"This style not supported from number\""));
}

TEST(FileVersion, OrderingTable)
{
    // When major, minor and variation tie, rows pin the rest of the order. Two released kinds
    // compare by build first and then by kind, with final above web at equal builds. A final
    // version beats a beta with a higher build, and development outranks beta whatever the builds.
    // Within one kind the higher build wins.
    struct {
        const char* what;
        FileVersion a, b;
        bool aNewer;
    } const cases[] = {
        {"major decides", V(5, 0, 0, V::EAlphaVersion, 0), V(4, 9, 9, V::EFinalVersion, 99), true},
        {"minor decides", V(4, 3, 0, V::EFinalVersion, 0), V(4, 2, 9, V::EFinalVersion, 0), true},
        {"variation decides", V(4, 2, 5, V::EFinalVersion, 9), V(4, 2, 6, V::EBetaVersion, 0), false},
        {"beta build 9 is older than final build 1", V(4, 2, 6, V::EBetaVersion, 9), V(4, 2, 6, V::EFinalVersion, 1), false},
        {"final build 1 is newer than beta build 9", V(4, 2, 6, V::EFinalVersion, 1), V(4, 2, 6, V::EBetaVersion, 9), true},
        {"web build 9 is newer than final build 1", V(4, 2, 6, V::EWebVersion, 9), V(4, 2, 6, V::EFinalVersion, 1), true},
        {"final build 1 is older than web build 9", V(4, 2, 6, V::EFinalVersion, 1), V(4, 2, 6, V::EWebVersion, 9), false},
        {"both released, same build: kind decides", V(4, 2, 6, V::EFinalVersion, 3), V(4, 2, 6, V::EWebVersion, 3), true},
        {"development beats beta", V(1, 0, 0, V::EDevelopmentVersion, 0), V(1, 0, 0, V::EBetaVersion, 50), true},
        {"same kind, build decides", V(1, 0, 0, V::EBetaVersion, 4), V(1, 0, 0, V::EBetaVersion, 3), true},
        {"equal is not newer", V(1, 0, 0, V::EBetaVersion, 4), V(1, 0, 0, V::EBetaVersion, 4), false},
    };
    for (const auto& c : cases) {
        // Each operator is checked against the expected > result and ==, so all six must agree
        // with one ordering.
        EXPECT_EQ(c.a > c.b, c.aNewer) << c.what;
        EXPECT_EQ(c.a <= c.b, !c.aNewer) << c.what;
        const bool equal = c.a == c.b;
        EXPECT_EQ(c.a >= c.b, c.aNewer || equal) << c.what;
        EXPECT_EQ(c.a < c.b, !c.aNewer && !equal) << c.what;
        EXPECT_EQ(c.a != c.b, !equal) << c.what;
        if (!equal) {
            // For unequal values exactly one of a > b and b > a may hold.
            EXPECT_NE(c.a > c.b, c.b > c.a) << c.what << " (antisymmetric)";
        }
    }
}

TEST(FileVersion, OldStyleToSimpleShort)
{
    V v(1, 2, 3, V::EUnknownVersion, 0);
    // Returns a reference to the same object so calls can chain.
    EXPECT_EQ(&v.OldStyleToSimpleShort(), &v);
    // An unknown-kind version with build 0 and a one-digit variation folds the variation into the
    // minor: 1.2.3 becomes 1.23.0.
    EXPECT_EQ(v, V(1, 23, 0, V::EUnknownVersion, 0));
    // Each of these is left unchanged: the default value, a concrete kind, a nonzero build, or a
    // variation of 10, which is not one digit.
    for (const V unchanged : {V(), V(1, 2, 3, V::EFinalVersion, 0), V(1, 2, 3, V::EUnknownVersion, 1),
                              V(1, 2, 10, V::EUnknownVersion, 0)}) {
        V copy = unchanged;
        EXPECT_EQ(copy.OldStyleToSimpleShort(), unchanged);
    }
}
