/*
 * Pins the binary archive form of settings trees and the compressed form that wraps it. Golden
 * byte cases fix each node kind's encoding behind the six-byte header. Lenient, wrong-length and
 * malformed archives then show what the reader accepts, what it reads past and what gives a null
 * result. Seeded random trees from TreeMaker check round trips through both forms and that each
 * truncated prefix is refused. Nesting depth, the compressed wrapper map's layout and the
 * expansion cap of CompressionUtils come last, with the diagnostic capture showing which failures
 * raise assertions.
 */
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/CompressionUtils.h"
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

#include <bit>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

using Bytes = std::vector<unsigned char>;

// The header that starts every archive; Archive prepends it to a bare node encoding, and an
// archive holding it alone decodes to nothing.
const Bytes kMagic = {0x02, 0x04, 0x4F, 0x72, 0x76, 0x6D};

// Returns a followed by b, e.g. {1, 2} and {3} give {1, 2, 3}; neither input changes.
Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The bytes GetASN1Binary is expected to produce for a node: the header, then the node's own
// encoding.
Bytes Archive(const Bytes& node)
{
    return Cat(kMagic, node);
}

// Copies the characters of text as raw bytes, with no length prefix or terminator.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A tree of every node kind. Maps get XML-name keys; nulls and NaNs only
// when asked, since either makes IsEqualTo false.
class TreeMaker {
public:
    // The same seed always yields the same tree, so a failing seed can be rerun; withNullsAndNaNs
    // turns on null nodes and arbitrary double bit patterns.
    explicit TreeMaker(uint32_t seed, bool withNullsAndNaNs) : mRandom(seed), mWild(withNullsAndNaNs) {}

    // Builds one random node; depth bounds how many map and array levels may nest below it, each
    // child call getting depth - 1.
    CSettingsObjectPtr Make(int depth)
    {
        // Kinds 8 and 9 are the map and array containers, so at depth 0 only the eight leaf kinds
        // can be drawn and recursion stops.
        const int kinds = depth > 0 ? 10 : 8;
        switch (Pick(kinds)) {
        case 0: return CSettingsBool::New(Pick(2) == 1);
        // The draw is a 32-bit value widened to int64, so it is never negative; a shift of 0 to 63
        // spreads results from full 32-bit values down to 0.
        case 1: return CSettingsInteger::New(static_cast<int64_t>(mRandom()) >> Pick(64));
        case 2: return CSettingsDouble::New(MakeDouble());
        // One string in four may be up to 300 characters, long enough to need the two-byte
        // long-form length that LongLengthFields checks.
        case 3: return CSettingsString::New(MakeText(Pick(4) == 0 ? 300 : 12));
        case 4: return CSettingsKEString::New(MakeText(6));
        case 5: {
            // One byte value in four is 200 bytes long, past the 127 a short-form length holds;
            // the rest have 0 to 7 bytes, so empty values occur.
            Bytes bytes(Pick(4) == 0 ? 200 : Pick(8));
            for (unsigned char& b : bytes) {
                b = static_cast<unsigned char>(mRandom());
            }
            return CSettingsBytes::New(bytes);
        }
        case 6:
        case 7:
            // Without the wild flag this kind falls back to a small integer, keeping trees that
            // IsEqualTo can compare.
            if (mWild && Pick(3) == 0) {
                return CSettingsNULL::New();
            }
            return CSettingsInteger::New(Pick(300));
        case 8: {
            const CSettingsMapPtr map = CSettingsMap::New();
            // Keys start with the letter k followed by digits and MakeText letters, so each is an
            // XML name and writing it raises no assertion; two draws can give the same key.
            for (int i = Pick(6); i > 0; --i) {
                map->SetKeyAndObject("k" + std::to_string(Pick(50)) + MakeText(2), Make(depth - 1));
            }
            return map;
        }
        // Kind 9, reached only when depth > 0.
        default: {
            const CSettingsArrayPtr array = CSettingsArray::New();
            for (int i = Pick(6); i > 0; --i) {
                array->AddObject(Make(depth - 1));
            }
            return array;
        }
        }
    }

private:
    // Maps a 32-bit draw into 0 to n - 1 by remainder; n must be positive.
    int Pick(int n) { return static_cast<int>(mRandom() % static_cast<uint32_t>(n)); }

    // Wild doubles join two 32-bit draws into any 64-bit pattern, which can be NaN or infinity;
    // otherwise the value is a finite multiple of 1/1024.
    double MakeDouble()
    {
        if (mWild) {
            return std::bit_cast<double>((uint64_t{mRandom()} << 32) | mRandom());
        }
        // Dividing by a power of two keeps the value exact, so it survives a round trip bit for
        // bit; the range runs from -2e9 / 1024 = -1953125 up to about 2241179.
        return (static_cast<double>(mRandom()) - 2e9) / 1024.0;
    }

    // Returns 0 to maxLength characters drawn from kLetters.
    std::string MakeText(int maxLength)
    {
        static const char kLetters[] = "abcXYZ_-.09";
        std::string text;
        for (int i = Pick(maxLength + 1); i > 0; --i) {
            // sizeof counts the terminating zero, so subtracting 1 keeps it out of the draw.
            text += kLetters[Pick(sizeof(kLetters) - 1)];
        }
        return text;
    }

    std::mt19937 mRandom;
    // Set once by the constructor; gates null nodes and raw double bit patterns.
    bool mWild;
};

// Each case gives a node and its exact encoding without the header; the node must write those
// bytes, and decoding them must give back the same trace string and type name.
TEST(SettingsArchive, GoldenNodes)
{
    struct Case {
        const char* what;
        CSettingsObjectPtr node;
        Bytes encoding;
    };
    // A key set to nullptr is written as a null node (05 00), as the "map with null" case shows.
    const CSettingsMapPtr withNull = CSettingsMap::New();
    withNull->SetKeyAndObject("ab", nullptr);
    // b is set before a, yet the expected bytes hold a first: map entries are written in key
    // order, not insertion order.
    const CSettingsMapPtr nested = CSettingsMap::New();
    nested->SetKeyAndObject("b", CSettingsArray::New());
    nested->SetKeyAndBool("a", false);
    const CSettingsArrayPtr array = CSettingsArray::New();
    array->AddInteger(1);
    array->AddString("x");

    // Maps and arrays use the indefinite length 80 and close with end-of-contents 00 00.
    // Non-negative integers take the fewest bytes that hold them with no sign byte, so 200 is the
    // single byte C8 and 256 is 01 00, while both negative cases fill all eight bytes. Booleans
    // are FF or 00, and the double is its eight bytes big-endian.
    const Case cases[] = {
        {"empty map", CSettingsMap::New(), {0x60, 0x80, 0x00, 0x00}},
        {"0", CSettingsInteger::New(0), {0x02, 0x01, 0x00}},
        {"200", CSettingsInteger::New(200), {0x02, 0x01, 0xC8}},
        {"256", CSettingsInteger::New(256), {0x02, 0x02, 0x01, 0x00}},
        {"-1", CSettingsInteger::New(-1), {0x02, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"min", CSettingsInteger::New(INT64_MIN), {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"true", CSettingsBool::New(true), {0x01, 0x01, 0xFF}},
        {"false", CSettingsBool::New(false), {0x01, 0x01, 0x00}},
        {"1.0", CSettingsDouble::New(1.0), {0x41, 0x08, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"null", CSettingsNULL::New(), {0x05, 0x00}},
        {"string", CSettingsString::New("hi"), {0x0C, 0x02, 'h', 'i'}},
        {"kestring", CSettingsKEString::New("hi"), {0x63, 0x02, 'h', 'i'}},
        {"bytes", CSettingsBytes::New({1, 2}), {0x04, 0x02, 0x01, 0x02}},
        {"empty bytes", CSettingsBytes::New({}), {0x04, 0x00}},
        {"map with null", withNull, {0x60, 0x80, 0x0C, 0x02, 'a', 'b', 0x05, 0x00, 0x00, 0x00}},
        {"nested", nested, {0x60, 0x80, 0x0C, 0x01, 'a', 0x01, 0x01, 0x00, 0x0C, 0x01, 'b', 0x62, 0x80, 0x00, 0x00,
                            0x00, 0x00}},
        {"array", array, {0x62, 0x80, 0x02, 0x01, 0x01, 0x0C, 0x01, 'x', 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes archive = c.node->GetASN1Binary();
        EXPECT_EQ(archive, Archive(c.encoding));
        // Decoding starts from the whole archive, so the reader must check and skip the header
        // itself.
        const CSettingsObjectPtr decoded = CSettingsObject::ReadFromASN1Binary(archive);
        ASSERT_NE(decoded, nullptr);
        // Comparing traces and type names rather than pointers checks the decoded content,
        // including null nodes and empty containers.
        EXPECT_EQ(decoded->GetTraceString(), c.node->GetTraceString());
        EXPECT_EQ(decoded->GetTypeName(), c.node->GetTypeName());
    }
}

// Lengths over 127 switch to the long form: 80 plus the count of length bytes, then the length
// big-endian.
TEST(SettingsArchive, LongLengthFields)
{
    // Offsets 6 to 9 skip the six header bytes; 200 needs one length byte, so 81 C8 follows the
    // string identifier 0C.
    const Bytes s200 = CSettingsString::New(std::string(200, 'x'))->GetASN1Binary();
    EXPECT_EQ(Bytes(s200.begin() + 6, s200.begin() + 9), (Bytes{0x0C, 0x81, 0xC8}));
    // 300 is 0x012C, which needs two length bytes: 82 01 2C.
    const Bytes s300 = CSettingsString::New(std::string(300, 'x'))->GetASN1Binary();
    EXPECT_EQ(Bytes(s300.begin() + 6, s300.begin() + 10), (Bytes{0x0C, 0x82, 0x01, 0x2C}));
    EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(s300)->GetStringValue(), std::string(300, 'x'));

    // 127 is the last short-form length; 128 already takes 81 80, and 0x10000 takes three length
    // bytes.
    EXPECT_EQ(ASN1Coding::MakeLength(127), Bytes{0x7F});
    EXPECT_EQ(ASN1Coding::MakeLength(128), (Bytes{0x81, 0x80}));
    EXPECT_EQ(ASN1Coding::MakeLength(0x10000), (Bytes{0x83, 0x01, 0x00, 0x00}));
    // IndefiniteLength is written as the lone byte 80; one below it is 0xFFFFFFFFFFFFFFFE, so it
    // is the largest 64-bit value, and its neighbour needs all eight length bytes.
    EXPECT_EQ(ASN1Coding::MakeLength(ASN1Coding::IndefiniteLength), Bytes{0x80});
    EXPECT_EQ(ASN1Coding::MakeLength(ASN1Coding::IndefiniteLength - 1),
              (Bytes{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(ASN1Coding::MakeIndefiniteLength(), Bytes{0x80});
}

// The identifier byte holds the class in the top two bits, the constructed bit 0x20 and the tag in
// the low five bits.
TEST(SettingsArchive, IdentifierRule)
{
    using namespace ASN1Coding;
    orveltest::DiagCapture diag;
    struct Case {
        EClass cls;
        int tag;
        unsigned char byte;
    };
    // The constructed bit is set for universal tags 8, 11 and 16 (0x28, 0x2B, 0x30), for
    // application tags 0, 2 and 3 and for context tag 1; application tag 1, the double, stays
    // primitive at 0x41.
    const Case cases[] = {
        {eClassUniversal, 0, 0x00},   {eClassUniversal, 7, 0x07},   {eClassUniversal, 8, 0x28},
        {eClassUniversal, 9, 0x09},   {eClassUniversal, 10, 0x0A},  {eClassUniversal, 11, 0x2B},
        {eClassUniversal, 12, 0x0C},  {eClassUniversal, 16, 0x30},  {eClassUniversal, 24, 0x18},
        {eClassUniversal, 30, 0x3E},  {eClassApplication, 0, 0x60}, {eClassApplication, 1, 0x41},
        {eClassApplication, 2, 0x62}, {eClassApplication, 3, 0x63}, {eClassContextSpecific, 1, 0xA1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeIdentifier({c.cls, static_cast<EDataType>(c.tag)}), c.byte) << int(c.cls) << "/" << c.tag;
    }
    EXPECT_TRUE(diag.Assertions().empty());
    // Tag 31 cannot fit the low five bits, so MakeIdentifier returns 0 and raises the assertion
    // checked below.
    EXPECT_EQ(MakeIdentifier({eClassUniversal, static_cast<EDataType>(31)}), 0);
    EXPECT_TRUE(diag.AssertionsAre({"eType <= eTypeMAX_VALUE"}));

    // 0x6C has the application class, the constructed bit and tag 12; it decodes as application
    // UTF8String, the constructed bit not being part of the result.
    const Bytes data = {0x6C};
    size_t position = 0;
    // With its last argument false the decoder only peeks, leaving position at 0; with true it
    // consumes the byte.
    EXPECT_EQ(DecodeIdentifierFromArchive(data, position, false), (Identifier{eClassApplication, eTypeUTF8String}));
    EXPECT_EQ(position, 0u);
    DecodeIdentifierFromArchive(data, position, true);
    EXPECT_EQ(position, 1u);
}

TEST(SettingsArchive, LenientDecoding)
{
    // An empty map with length 0; a magic with a leading zero byte; bytes
    // after the top node; a constructed string; value byte 01 as true.
    struct Case {
        const char* what;
        Bytes archive;
        std::string trace;
    };
    // Past 64 bits, 01 followed by eight bytes ending 05 is 2^64 + 5 and 00 followed by eight FF
    // bytes is 2^64 - 1; both come back as string nodes. A 13 byte before a key is passed over, a
    // repeated key keeps its last value, and a key length may use the long form 81 01.
    const Case cases[] = {
        {"map length 0", Archive({0x60, 0x00}), "map[]"},
        {"array length 0", Archive({0x62, 0x00}), "array[]"},
        {"magic of 5 bytes", {0x02, 0x05, 0x00, 0x4F, 0x72, 0x76, 0x6D, 0x05, 0x00}, "null[]"},
        {"constructed INTEGER magic", {0x22, 0x04, 0x4F, 0x72, 0x76, 0x6D, 0x01, 0x01, 0x00}, "bool[false]"},
        {"trailing bytes", Archive({0x01, 0x01, 0xFF, 0xDE, 0xAD}), "bool[true]"},
        {"bool 01", Archive({0x01, 0x01, 0x01}), "bool[true]"},
        {"constructed string", Archive({0x2C, 0x01, 'q'}), "string[q]"},
        {"integer of 9 bytes", Archive({0x02, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x05}), "integer[5]"},
        // Past 64 bits: its digits, which no setting takes as a number.
        {"integer past 64 bits", Archive({0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05}),
         "string[18446744073709551621]"},
        // A leading zero makes it positive: 2^64 - 1, not -1.
        {"integer 2^64 - 1 with its sign byte",
         Archive({0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "string[18446744073709551615]"},
        {"integer of 0 bytes", Archive({0x02, 0x00}), "integer[0]"},
        {"skipped key identifier",
         Archive({0x60, 0x80, 0x13, 0x0C, 0x01, 'a', 0x02, 0x01, 0x07, 0x00, 0x00}), "map[a:integer[7]]"},
        {"repeated key keeps the later value",
         Archive({0x60, 0x80, 0x0C, 0x01, 'a', 0x02, 0x01, 0x01, 0x0C, 0x01, 'a', 0x02, 0x01, 0x02, 0x00, 0x00}),
         "map[a:integer[2]]"},
        {"long-form key length", Archive({0x60, 0x80, 0x0C, 0x81, 0x01, 'a', 0x05, 0x00, 0x00, 0x00}), "map[a:null[]]"},
    };
    // For each case the top node must decode and its trace string must match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CSettingsObjectPtr node = CSettingsObject::ReadFromASN1Binary(c.archive);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTraceString(), c.trace);
    }
}

// Lengths are the writer's (a peer's, a file's): read as far as they make
// sense, never asserted.
TEST(SettingsArchive, WrongLengthsAreReadLenientlyWithoutAssertions)
{
    struct Case {
        Bytes node;
        std::string trace;
    };
    // A bool of length 2 still reads its first value byte; a double of length 1 still reads eight
    // bytes; a null of length 1 and a map of definite length 2 read as empty; an array of length 3
    // with nothing after it reads as empty; the integer's long-form length has nine bytes, more
    // than 64 bits hold, yet the value byte 05 after them is still read.
    const Case cases[] = {
        {{0x01, 0x02, 0x00, 0x01}, "bool[false]"},
        {{0x41, 0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, "double[1.000000]"},
        {{0x05, 0x01}, "null[]"},
        {{0x60, 0x02, 0x05, 0x00}, "map[]"},
        {{0x62, 0x03}, "array[]"},
        {{0x02, 0x89, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x05}, "integer[5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // A fresh capture per case, so each case's assertions are checked on their own.
        orveltest::DiagCapture diag;
        const CSettingsObjectPtr node = CSettingsObject::ReadFromASN1Binary(Archive(c.node));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTraceString(), c.trace);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    }
}

// A key that is no XML name is the writer's: the reader keeps it without
// an assertion (building such a map here is ours, and says so).
TEST(SettingsArchive, KeysThatAreNoXmlNamesAreReadWithoutAssertions)
{
    // Built in its own scope so the writer's assertion is captured apart from the reader's.
    Bytes archive;
    {
        orveltest::DiagCapture ours;
        const CSettingsMapPtr map = CSettingsMap::New();
        map->SetKeyAndInteger("two words", 2);
        archive = map->GetASN1Binary();
        // Writing a key with a space raises isValidXMLName, yet the archive is still produced with
        // that key.
        EXPECT_TRUE(ours.AssertionsAre({"isValidXMLName"}));
    }
    orveltest::DiagCapture diag;
    // CastToMap gives null if the top node is no map, which the next check catches.
    const CSettingsMapPtr read = CSettingsMap::CastToMap(CSettingsObject::ReadFromASN1Binary(archive));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->IntegerForKeyWithDefault("two words", int64_t{0}), 2);
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

// Every archive here must give a null top node rather than a partial tree.
TEST(SettingsArchive, BadArchivesDecodeToEmpty)
{
    // A long-form length of eight bytes whose value is 2^64 - 2, one below IndefiniteLength; no
    // archive can hold that many bytes.
    const Bytes lengthNear2to64 = {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    struct Case {
        const char* what;
        Bytes archive;
    };
    // Cases cover a bad or absent header, identifiers the reader does not know, lengths past the
    // data or near 2^64, an integer with 65 significant bytes, an indefinite length on a string, a
    // long length cut short, containers with no end-of-contents, and a map holding only bytes the
    // reader passes over.
    const Case cases[] = {
        {"empty", {}},
        {"wrong magic", {0x02, 0x04, 0x4F, 0x72, 0x76, 0x6E, 0x05, 0x00}},
        {"first item not an INTEGER", {0x04, 0x04, 0x4F, 0x72, 0x76, 0x6D, 0x05, 0x00}},
        {"magic only", kMagic},
        {"unknown identifier", Archive({0x03, 0x00})},
        {"unknown application tag", Archive({0x44, 0x00})},
        {"context class", Archive({0xA0, 0x80, 0x00, 0x00})},
        {"string longer than the data", Archive({0x0C, 0x05, 'a'})},
        {"string length near 2^64", Archive(Cat({0x0C}, lengthNear2to64))},
        {"bytes length near 2^64", Archive(Cat({0x04}, lengthNear2to64))},
        {"integer length near 2^64", Archive(Cat({0x02}, lengthNear2to64))},
        {"integer of 65 significant bytes", Archive(Cat({0x02, 0x41, 0x01}, Bytes(64, 0x00)))},
        {"key length near 2^64", Archive(Cat({0x60, 0x80, 0x0C}, lengthNear2to64))},
        {"indefinite string", Archive({0x0C, 0x80, 'a', 0x00, 0x00})},
        {"long length cut", Archive({0x0C, 0x84, 0x00, 0x00})},
        {"map without end", Archive({0x60, 0x80, 0x0C, 0x01, 'a', 0x05, 0x00})},
        {"end-of-contents cut", Archive({0x62, 0x80, 0x00})},
        {"bool without value", Archive({0x01, 0x01})},
        {"map of skipped bytes only", Archive({0x60, 0x80, 0x13, 0x14, 0x15})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(c.archive), nullptr) << c.what;
    }
}

// Unlike ReadFromASN1Binary, the node reader throws: std::out_of_range when the data ends early,
// std::runtime_error for an unknown identifier.
TEST(SettingsArchive, ReaderExceptions)
{
    size_t position = 0;
    // The string claims three bytes but holds one.
    const Bytes truncated = {0x0C, 0x03, 'a'};
    try {
        CSettingsObject::ReadFromASN1Node(truncated, position);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "ASN1 archive ended unexpectedly");
    }
    position = 0;
    const Bytes unknown = {0x03, 0x00};
    try {
        CSettingsObject::ReadFromASN1Node(unknown, position);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown data type in archive");
    }
    // A class reader handed another class's item consumes the identifier only.
    position = 0;
    const Bytes boolItem = {0x01, 0x01, 0xFF};
    // CSettingsString's reader sees a bool identifier, returns null and leaves position just past
    // it at 1; CSettingsMap's reader does the same.
    EXPECT_EQ(CSettingsString::ReadFromASN1Node(boolItem, position), nullptr);
    EXPECT_EQ(position, 1u);
    position = 0;
    EXPECT_EQ(CSettingsMap::ReadFromASN1Node(boolItem, position), nullptr);
    EXPECT_EQ(position, 1u);
}

// Tests for the two-byte end-of-contents marker 00 00 at position.
TEST(SettingsArchive, EndOfContentsPrimitive)
{
    using ASN1Coding::DecodeEndOfContentsIdentifierFromArchive;
    size_t position = 0;
    // A 00 followed by a nonzero byte is no marker: false, position unchanged.
    EXPECT_FALSE(DecodeEndOfContentsIdentifierFromArchive({0x00, 0x01}, position));
    EXPECT_EQ(position, 0u);
    // A single nonzero byte is rejected without reading further, so there is no throw though only
    // one byte is there.
    EXPECT_FALSE(DecodeEndOfContentsIdentifierFromArchive({0x01}, position));
    // A full marker returns true and moves past both bytes; the trailing 05 is left unread.
    EXPECT_TRUE(DecodeEndOfContentsIdentifierFromArchive({0x00, 0x00, 0x05}, position));
    EXPECT_EQ(position, 2u);
    position = 0;
    // A lone 00 or no data at all cannot be decided and throws instead of returning false.
    EXPECT_THROW(DecodeEndOfContentsIdentifierFromArchive({0x00}, position), std::out_of_range);
    EXPECT_THROW(DecodeEndOfContentsIdentifierFromArchive({}, position), std::out_of_range);
}

// 200 seeded trees up to four levels deep, without nulls or NaNs, must come back equal through the
// plain archive and through the compressed form.
TEST(SettingsArchive, RandomTreesRoundTrip)
{
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const CSettingsObjectPtr tree = TreeMaker(seed, false).Make(4);
        const Bytes archive = tree->GetASN1Binary();
        const CSettingsObjectPtr decoded = CSettingsObject::ReadFromASN1Binary(archive);
        ASSERT_NE(decoded, nullptr);
        EXPECT_TRUE(decoded->IsEqualTo(tree));
        EXPECT_EQ(decoded->GetTraceString(), tree->GetTraceString());

        // GetCompressedBinary wraps zlib output in a map, and ReadFromCompressedBinary undoes both
        // layers.
        const CSettingsObjectPtr expanded = CSettingsObject::ReadFromCompressedBinary(tree->GetCompressedBinary());
        ASSERT_NE(expanded, nullptr);
        EXPECT_TRUE(expanded->IsEqualTo(tree));
    }
}

// With nulls and arbitrary doubles IsEqualTo cannot be used, so the check is that the decoded tree
// writes back exactly the same bytes.
TEST(SettingsArchive, RandomTreesWithNullsAndAnyDoubleKeepTheirBytes)
{
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const CSettingsObjectPtr tree = TreeMaker(seed, true).Make(4);
        const Bytes archive = tree->GetASN1Binary();
        const CSettingsObjectPtr decoded = CSettingsObject::ReadFromASN1Binary(archive);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->GetASN1Binary(), archive);
        const CSettingsObjectPtr expanded = CSettingsObject::ReadFromCompressedBinary(tree->GetCompressedBinary());
        ASSERT_NE(expanded, nullptr);
        EXPECT_EQ(expanded->GetASN1Binary(), archive);
    }
}

// Any archive or compressed form cut short by even one byte must decode to null, never to a
// partial tree.
TEST(SettingsArchive, EveryStrictPrefixDecodesToEmpty)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const Bytes archive = TreeMaker(seed, true).Make(3)->GetASN1Binary();
        for (size_t n = 0; n < archive.size(); ++n) {
            EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(Bytes(archive.begin(), archive.begin() + n)), nullptr)
                << "seed " << seed << ", prefix " << n << " of " << archive.size();
        }
        // A new maker with the same seed builds the same tree, so these prefixes are of the same
        // tree in compressed form.
        const Bytes compressed = TreeMaker(seed, true).Make(3)->GetCompressedBinary();
        for (size_t n = 0; n < compressed.size(); ++n) {
            EXPECT_EQ(CSettingsObject::ReadFromCompressedBinary(Bytes(compressed.begin(), compressed.begin() + n)), nullptr)
                << "seed " << seed << ", compressed prefix " << n << " of " << compressed.size();
        }
    }
}

// Wraps innermost in depth levels of opener with indefinite length, each closed by 00 00; e.g.
// Nested(0x62, 2, {05 00}) gives 62 80 62 80 05 00 00 00 00 00.
Bytes Nested(unsigned char opener, int depth, const Bytes& innermost)
{
    Bytes node;
    for (int i = 0; i < depth; ++i) {
        node.push_back(opener);
        node.push_back(0x80);
        // A map level also needs a key, so each map opener is followed by the string key k (0C 01
        // 'k') and the next level is its value.
        if (opener == 0x60) {
            node.insert(node.end(), {0x0C, 0x01, 'k'});
        }
    }
    node.insert(node.end(), innermost.begin(), innermost.end());
    for (int i = 0; i < depth; ++i) {
        node.insert(node.end(), {0x00, 0x00});
    }
    return node;
}

// Depth kMaxNestingDepth must decode and one level more must not, for arrays and for maps.
TEST(SettingsArchive, NestingIsCapped)
{
    const int cap = ASN1Coding::NestingGuard::kMaxNestingDepth;
    // Arrays hold the innermost null; maps hold it under "k".
    EXPECT_NE(CSettingsObject::ReadFromASN1Binary(Archive(Nested(0x62, cap, {0x05, 0x00}))), nullptr);
    EXPECT_NE(CSettingsObject::ReadFromASN1Binary(Archive(Nested(0x60, cap, {0x05, 0x00}))), nullptr);
    EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(Archive(Nested(0x62, cap + 1, {0x05, 0x00}))), nullptr);
    EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(Archive(Nested(0x60, cap + 1, {0x05, 0x00}))), nullptr);

    // Far deeper than any stack would take, and unterminated: refused at the cap.
    Bytes deep = kMagic;
    // 200000 array openers, 400000 bytes with no end-of-contents anywhere; the decode must return
    // null.
    for (int i = 0; i < 200000; ++i) {
        deep.insert(deep.end(), {0x62, 0x80});
    }
    EXPECT_EQ(CSettingsObject::ReadFromASN1Binary(deep), nullptr);

    // The count is per decode: a refused archive leaves nothing behind.
    EXPECT_NE(CSettingsObject::ReadFromASN1Binary(Archive(Nested(0x62, cap, {0x05, 0x00}))), nullptr);
}

// The compressed-form wrapper map with the given entries.
Bytes Wrapper(const CSettingsObjectPtr& bytes, const CSettingsObjectPtr& size)
{
    // Entries left null are not set, so cases can drop either key.
    const CSettingsMapPtr map = CSettingsMap::New();
    if (bytes) {
        map->SetKeyAndObject("bytes", bytes);
    }
    if (size) {
        map->SetKeyAndObject("originalSize", size);
    }
    return map->GetASN1Binary();
}

// Fixes the byte layout of the compressed form for a small map, then checks the typed reads.
TEST(SettingsCompressed, Layout)
{
    const CSettingsMapPtr tree = CSettingsMap::New();
    tree->SetKeyAndString("name", "value");
    const Bytes archive = tree->GetASN1Binary();
    const Bytes compressed = tree->GetCompressedBinary();
    // The wrapper's start: header, an indefinite map and the first key; keys are in order, so
    // bytes comes before originalSize.
    const Bytes head = Cat(Archive({0x60, 0x80, 0x0C, 0x05}), Text("bytes"));
    ASSERT_GT(compressed.size(), head.size() + 2);
    EXPECT_EQ(Bytes(compressed.begin(), compressed.begin() + static_cast<long>(head.size())), head);

    // Decode the wrapper by hand: bytes is zlib of the archive, then the size.
    size_t position = head.size();
    // 04 is the bytes value's identifier; DecodeBytesFromArchive is then called just past it.
    EXPECT_EQ(compressed[position], 0x04);
    ++position;
    // Reads the length and the content and advances position past both, to the originalSize key.
    const Bytes zipped = ASN1Coding::DecodeBytesFromArchive(compressed, position);
    // The zlib data must expand to exactly the plain archive.
    EXPECT_EQ(CompressionUtils::Expand(zipped, archive.size()), archive);
    // The size fits one integer byte here, as the plain archive is 23 bytes: 6 of header, 2 to
    // open the map, 6 and 7 for key and value, 2 to close; two 00 00 bytes close the wrapper.
    const Bytes tail = Cat(Cat({0x0C, 0x0C}, Text("originalSize")), {0x02, 0x01, static_cast<unsigned char>(archive.size()), 0x00, 0x00});
    EXPECT_EQ(Bytes(compressed.begin() + static_cast<long>(position), compressed.end()), tail);

    // The typed read succeeds only when the expanded top node is of the given class; reading this
    // map as CSettingsBytes gives null.
    const CSettingsMapPtr back = CSettingsObject::ReadFromCompressedBinary<CSettingsMap>(compressed);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsEqualTo(tree));
    EXPECT_EQ(CSettingsObject::ReadFromCompressedBinary<CSettingsBytes>(compressed), nullptr);

    // A bytes value can be carried as the top node too, not just a map.
    const Bytes image = {0x89, 'P', 'N', 'G'};
    const CSettingsBytesPtr bytes =
        CSettingsObject::ReadFromCompressedBinary<CSettingsBytes>(CSettingsBytes::New(image)->GetCompressedBinary());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->GetValue(), image);
}

TEST(SettingsCompressed, BadFormsDecodeToEmpty)
{
    // A valid wrapper built by hand first, so each case below changes just one thing.
    const Bytes archive = CSettingsBool::New(true)->GetASN1Binary();
    const CSettingsObjectPtr zipped = CSettingsBytes::New(CompressionUtils::Compress(archive));
    const CSettingsObjectPtr size = CSettingsInteger::New(static_cast<int64_t>(archive.size()));
    ASSERT_NE(CSettingsObject::ReadFromCompressedBinary(Wrapper(zipped, size)), nullptr);

    struct Case {
        const char* what;
        Bytes data;
    };
    // Each of these must give null and raise no assertion.
    const Case cases[] = {
        {"not an archive", {0x01, 0x02}},
        {"not a map", CSettingsArray::New()->GetASN1Binary()},
        {"size 0", Wrapper(zipped, CSettingsInteger::New(0))},
        {"no size", Wrapper(zipped, nullptr)},
        {"size of another class", Wrapper(zipped, CSettingsString::New("3"))},
        {"no bytes", Wrapper(nullptr, size)},
        {"bytes of another class", Wrapper(CSettingsString::New("x"), size)},
        {"not zlib", Wrapper(CSettingsBytes::New({1, 2, 3, 4, 5}), size)},
        {"empty bytes", Wrapper(CSettingsBytes::New({}), size)},
        {"negative size", Wrapper(zipped, CSettingsInteger::New(-1))},
        {"size above the cap", Wrapper(zipped, CSettingsInteger::New(int64_t{1} << 40))},
        {"expands to no archive",
         Wrapper(CSettingsBytes::New(CompressionUtils::Compress({7, 7, 7})), CSettingsInteger::New(3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        EXPECT_EQ(CSettingsObject::ReadFromCompressedBinary(c.data), nullptr);
        // The writer's fault (a peer's, a file's), never asserted.
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    }
}

TEST(SettingsCompressed, WrongSizeStillExpandsWithinTheCap)
{
    // Tree from seed 7, four levels deep.
    const Bytes archive = TreeMaker(7, false).Make(4)->GetASN1Binary();
    const CSettingsObjectPtr zipped = CSettingsBytes::New(CompressionUtils::Compress(archive));
    // originalSize is only a hint: claims of 1 byte, one byte short and 1 MiB all still give back
    // the full archive.
    for (int64_t claimed : {int64_t{1}, static_cast<int64_t>(archive.size()) - 1, int64_t{1} << 20}) {
        const CSettingsObjectPtr node =
            CSettingsObject::ReadFromCompressedBinary(Wrapper(zipped, CSettingsInteger::New(claimed)));
        ASSERT_NE(node, nullptr) << claimed;
        EXPECT_EQ(node->GetASN1Binary(), archive);
    }
}

// The cap holds whatever size is claimed, so a small input cannot expand past it.
TEST(SettingsCompressed, DecompressionBombIsRefused)
{
    // One byte past the cap, compressed to about 64 KiB, claiming one byte.
    const Bytes huge(CompressionUtils::kMaxExpandedSize + 1, 0);
    // kMaxExpandedSize + 1 zero bytes compress well, so zipped stays under 1 MiB.
    const Bytes zipped = CompressionUtils::Compress(huge);
    ASSERT_FALSE(zipped.empty());
    ASSERT_LT(zipped.size(), size_t{1} << 20);
    // Claims of 1, the cap and one past the cap all give an empty result.
    EXPECT_TRUE(CompressionUtils::Expand(zipped, 1).empty());
    EXPECT_TRUE(CompressionUtils::Expand(zipped, CompressionUtils::kMaxExpandedSize).empty());
    EXPECT_TRUE(CompressionUtils::Expand(zipped, CompressionUtils::kMaxExpandedSize + 1).empty());

    // The wrapper holding the over-cap data must decode to null as well.
    orveltest::DiagCapture diag;
    EXPECT_EQ(CSettingsObject::ReadFromCompressedBinary(
                  Wrapper(CSettingsBytes::New(zipped), CSettingsInteger::New(1))),
              nullptr);
}

// Empty input compresses to empty; a claimed size of 0 or empty input expands to empty.
TEST(CompressionUtils, Basics)
{
    EXPECT_TRUE(CompressionUtils::Compress({}).empty());
    EXPECT_TRUE(CompressionUtils::Expand({1, 2, 3}, 0).empty());
    EXPECT_TRUE(CompressionUtils::Expand({}, 10).empty());
    // The expected sizes fit the input plus a hundredth of it plus 12: 100 + 1 + 12 = 113, 1000 +
    // 10 + 12 = 1022, 0 + 12 = 12.
    EXPECT_EQ(CompressionUtils::AdjustedBufferSize(100), 113u);
    EXPECT_EQ(CompressionUtils::AdjustedBufferSize(1000), 1022u);
    EXPECT_EQ(CompressionUtils::AdjustedBufferSize(0), 12u);

    // Incompressible input needs more than the first buffer: the loop grows it.
    std::mt19937 random(3);
    // Sizes 1, 2 and 5000 each draw fresh bytes from the same seeded generator.
    for (size_t size : {size_t{1}, size_t{2}, size_t{5000}}) {
        Bytes data(size);
        for (unsigned char& b : data) {
            b = static_cast<unsigned char>(random());
        }
        const Bytes zipped = CompressionUtils::Compress(data);
        ASSERT_FALSE(zipped.empty()) << size;
        EXPECT_EQ(zipped[0], 0x78) << "zlib header";
        EXPECT_EQ(CompressionUtils::Expand(zipped, size), data);
        // A claimed size of 1 still expands the whole stream, so a low claim does not cut the
        // result.
        EXPECT_EQ(CompressionUtils::Expand(zipped, 1), data);
        // Dropping the last byte of the stream gives an empty result rather than partial data.
        EXPECT_TRUE(CompressionUtils::Expand(Bytes(zipped.begin(), zipped.end() - 1), size).empty());
    }
}

} // namespace
