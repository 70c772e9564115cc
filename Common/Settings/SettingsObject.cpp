/*
 * Implements the base of the settings tree: the language and platform filters shared by all
 * objects, the binary archive, its compressed wrapper, and how rectangles and points are frozen
 * into maps. An archive is the magic INTEGER followed by one node. ReadFromASN1Node picks each
 * node's reader from its identifier, and ReadFromASN1Binary wraps this so that any exception
 * becomes a null result. The compressed form is itself an archive of a map holding the original
 * size and the compressed archive bytes, and reading it undoes both steps.
 */
#include "Common/Settings/SettingsObject.h"

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvAssert.h"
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

#include <algorithm>
#include <stdexcept>

// An empty filter lets every value pass on that axis in ValidForCurrentLangAndPlat.
std::string CSettingsObject::mLanguageID;
std::string CSettingsObject::mPlatformID;

namespace {

// "Orvm": the INTEGER every archive starts with.
constexpr uint64_t kArchiveMagic = 0x4F72766D;

const char* const kUnknownDataType = "unknown data type in archive";

// No writer makes an integer item longer than this; the decimal text of a
// longer one would only fill a line.
constexpr size_t kLongestArchiveInteger = 64;

// An integer item. One of more than 8 bytes holds a 64-bit integer only
// where its high bytes are all zero and its low 8 a positive one (leading
// zeros say it is positive: 00 FF..FF is 2^64 - 1, not -1). Any other, cut to
// its low bytes, would come in as another value, so it is kept as its
// decimal digits, which no setting takes as a number.
CSettingsObjectPtr ReadArchiveInteger(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    // The peek works on a copy of the position, so the ordinary reader can still start from the
    // identifier.
    size_t probe = position;
    if (!ConsumeIdentifier(data, probe, {eClassUniversal, eTypeInteger})) {
        return nullptr;
    }
    const size_t length = DecodeLengthFromArchive(data, probe);
    // An item of up to 8 bytes, or one whose length runs past the data, is left to the ordinary
    // integer reader.
    if (length <= 8 || length > data.size() - probe) {
        return CSettingsInteger::ReadFromASN1Node(data, position);
    }
    std::vector<unsigned char> bytes(data.begin() + static_cast<std::ptrdiff_t>(probe),
                                     data.begin() + static_cast<std::ptrdiff_t>(probe + length));
    const auto high = bytes.begin() + static_cast<std::ptrdiff_t>(length - 8);
    // For example, the 9 bytes 00 7F FF..FF have a zero high byte and 0x7F below 0x80, so they fit
    // a positive 64-bit integer and go to the ordinary reader.
    if (std::all_of(bytes.begin(), high, [](unsigned char b) { return b == 0; }) && *high < 0x80) {
        return CSettingsInteger::ReadFromASN1Node(data, position);
    }
    // This throws, and ReadFromASN1Binary turns the throw into a null tree.
    if (length > kLongestArchiveInteger) {
        throw std::runtime_error("integer too long in archive");
    }
    // The position moves past the item only here, and the digits are worked out from the copied
    // bytes.
    position = probe + length;
    // Base 256 to base 10 by repeated division.
    std::string digits;
    // Each pass divides the whole number by 10 and prepends the remainder. For bytes 01 00 (256),
    // the passes leave remainders 6, 5 and 2, so the digits are "256".
    while (std::any_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; })) {
        unsigned remainder = 0;
        for (unsigned char& b : bytes) {
            const unsigned value = remainder * 256 + b;
            b = static_cast<unsigned char>(value / 10);
            remainder = value % 10;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
    }
    return CSettingsString::New(digits);
}

} // namespace

void CSettingsObject::SetLanguageIDFilter(const std::string& languageID)
{
    mLanguageID = languageID;
}

std::string CSettingsObject::LanguageIDFilter()
{
    return mLanguageID;
}

void CSettingsObject::SetPlatformIDFilter(const std::string& platformID)
{
    mPlatformID = platformID;
}

std::string CSettingsObject::PlatformIDFilter()
{
    return mPlatformID;
}

bool CSettingsObject::ValidForCurrentLangAndPlat(const std::string& lang, const std::string& plat)
{
    // A language tag is refused only when the value has one, a filter is set, and the two differ.
    if (!lang.empty() && !mLanguageID.empty() && lang != mLanguageID) {
        return false;
    }
    // A value with no platform tag always passes. A tagged one needs either no filter or an equal
    // one.
    if (plat.empty()) {
        return true;
    }
    return mPlatformID.empty() || mPlatformID == plat;
}

std::vector<unsigned char> CSettingsObject::GetASN1Binary() const
{
    std::vector<unsigned char> out;
    // A tree nested deeper than the guard's limit gives an empty vector, and GetCompressedBinary
    // passes that on unchanged.
    if (!NestsWithin(ASN1Coding::NestingGuard::kMaxNestingDepth, false)) {
        return out;
    }
    ASN1Coding::EncodeIntegerToArchive(kArchiveMagic, out);
    AppendASN1Node(out);
    return out;
}

CSettingsObjectPtr CSettingsObject::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    const Identifier id = DecodeIdentifierFromArchive(data, position, false);
    CSettingsObjectPtr node;
    // Each reader, like the NULL one, takes its own identifier again from the position it is
    // given.
    if (id.first == eClassUniversal) {
        switch (id.second) {
        case eTypeBoolean: node = CSettingsBool::ReadFromASN1Node(data, position); break;
        case eTypeInteger: node = ReadArchiveInteger(data, position); break;
        case eTypeOctetString: node = CSettingsBytes::ReadFromASN1Node(data, position); break;
        case eTypeNULL: node = CSettingsNULL::ReadFromASN1Node(data, position); break;
        case eTypeUTF8String: node = CSettingsString::ReadFromASN1Node(data, position); break;
        default: break;
        }
    } else if (id.first == eClassApplication) {
        switch (id.second) {
        case eTypeAppMap: node = CSettingsMap::ReadFromASN1Node(data, position); break;
        case eTypeAppDouble: node = CSettingsDouble::ReadFromASN1Node(data, position); break;
        case eTypeAppArray: node = CSettingsArray::ReadFromASN1Node(data, position); break;
        case eTypeAppKEString: node = CSettingsKEString::ReadFromASN1Node(data, position); break;
        default: break;
        }
    }
    // An unknown class or tag throws here, and so does a reader that returns null.
    if (!node) {
        throw std::runtime_error(kUnknownDataType);
    }
    return node;
}

CSettingsObjectPtr CSettingsObject::ReadFromASN1Binary(const std::vector<unsigned char>& data)
{
    using namespace ASN1Coding;
    if (data.empty()) {
        return nullptr;
    }
    try {
        size_t position = 0;
        const Identifier id = DecodeIdentifierFromArchive(data, position, true);
        // Anything that does not start with a universal INTEGER equal to the magic number is not
        // an archive and gives null.
        if (id.first != eClassUniversal || id.second != eTypeInteger) {
            return nullptr;
        }
        if (DecodeIntegerFromArchive(data, position) != kArchiveMagic) {
            return nullptr;
        }
        // Whatever follows the top node does not matter.
        return ReadFromASN1Node(data, position);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<unsigned char> CSettingsObject::GetCompressedBinary() const
{
    const std::vector<unsigned char> archive = GetASN1Binary();
    if (archive.empty()) {
        return archive;
    }
    const CSettingsMapPtr wrapper = CSettingsMap::New();
    // The original size travels with the bytes and gives Expand the size of its output.
    wrapper->SetKeyAndInteger("originalSize", static_cast<int64_t>(archive.size()));
    wrapper->SetKeyAndObject("bytes", CSettingsBytes::New(CompressionUtils::Compress(archive)));
    return wrapper->GetASN1Binary();
}

CSettingsObjectPtr CSettingsObject::ReadFromCompressedBinary(const std::vector<unsigned char>& data)
{
    try {
        const CSettingsMapPtr wrapper = CSettingsMap::CastToMap(ReadFromASN1Binary(data));
        if (!wrapper) {
            return nullptr;
        }
        const CSettingsBytesPtr bytes = wrapper->ObjectForKey<CSettingsBytes>("bytes");
        const int64_t originalSize = wrapper->IntegerForKeyWithDefault("originalSize", int64_t{0});
        // A missing size reads as the default 0. Either that or missing bytes means there is no
        // archive.
        if (originalSize == 0 || !bytes) {
            return nullptr;
        }
        // A negative size reads as one far above the cap, which Expand refuses.
        // Bytes that do not expand are the writer's fault: nothing is read.
        const std::vector<unsigned char> expandedBuffer =
            CompressionUtils::Expand(bytes->GetValue(), static_cast<size_t>(originalSize));
        if (expandedBuffer.empty()) {
            return nullptr;
        }
        return ReadFromASN1Binary(expandedBuffer);
    } catch (const std::exception&) {
        return nullptr;
    }
}

template <>
CSettingsObjectPtr CSettingsObject::FromComplexType<SRect>(const SRect& value)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    // The edges are stored, and ToComplexType rebuilds the rectangle from them through FromEdges,
    // passing Epsilon back.
    map->SetKeyAndInteger("Top", value.Top());
    map->SetKeyAndInteger("Left", value.Left());
    map->SetKeyAndInteger("Bottom", value.Bottom());
    map->SetKeyAndInteger("Right", value.Right());
    // Equals the edge value whenever the width is at least the edge value.
    map->SetKeyAndInteger("Epsilon", int64_t{value.Left()} + value.Width() - value.Right());
    return map;
}

template <>
SRect CSettingsObject::ToComplexType<SRect>(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    ORV_ASSERT(map && "This isn't a frozen SRect");
    // Once the assertion returns, a node that is not a map gives SRect(0).
    if (!map) {
        return SRect(0);
    }
    ORV_ASSERT(map->IsKeyPresent("Top"));
    ORV_ASSERT(map->IsKeyPresent("Left"));
    ORV_ASSERT(map->IsKeyPresent("Bottom"));
    ORV_ASSERT(map->IsKeyPresent("Right"));
    // After the assertions, any missing key reads as 0, including Epsilon.
    return SRect::FromEdges(map->IntegerForKeyWithDefault<int>("Left", 0), map->IntegerForKeyWithDefault<int>("Top", 0),
                            map->IntegerForKeyWithDefault<int>("Right", 0),
                            map->IntegerForKeyWithDefault<int>("Bottom", 0),
                            map->IntegerForKeyWithDefault<int>("Epsilon", 0));
}

template <>
CSettingsObjectPtr CSettingsObject::FromComplexType<SPoint>(const SPoint& value)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndInteger("x", value.x);
    map->SetKeyAndInteger("y", value.y);
    return map;
}

template <>
SPoint CSettingsObject::ToComplexType<SPoint>(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    ORV_ASSERT(map && "This isn't a frozen SPoint");
    // Once the assertion returns, a node that is not a map gives the point (0, 0).
    if (!map) {
        return SPoint(0, 0);
    }
    ORV_ASSERT(map->IsKeyPresent("x"));
    ORV_ASSERT(map->IsKeyPresent("y"));
    return SPoint(map->IntegerForKeyWithDefault<int>("x", 0), map->IntegerForKeyWithDefault<int>("y", 0));
}
