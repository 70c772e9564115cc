/*
 * Encodes and decodes values in a BER-style tag-length-value layout over byte vectors. Each value
 * is one identifier byte (class bits ORed with the type tag, plus the constructed flag for
 * non-primitive types), a length in short, long or indefinite form, and the content, with integers
 * and doubles stored big-endian in whole bytes. Decoders take the position by reference, advance
 * it past what they read, and throw std::out_of_range through Require when the data runs short.
 * NestingGuard limits how deeply containers may nest on each thread.
 */
#include "Common/Settings/ASN1Coding.h"

#include "Common/Foundation/OrvAssert.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace ASN1Coding {

const char* const kEndedUnexpectedly = "ASN1 archive ended unexpectedly";

namespace {

constexpr unsigned char kConstructedFlag = 0x20;
constexpr unsigned char kLongLengthFlag = 0x80;

// Throws unless count bytes remain after position. Written as a difference
// so that a length near 2^64 cannot wrap the sum.
void Require(const std::vector<unsigned char>& data, size_t position, size_t count)
{
    if (position > data.size() || count > data.size() - position) {
        throw std::out_of_range(kEndedUnexpectedly);
    }
}

bool IsPrimitive(EClass cls, unsigned tag)
{
    if (cls == eClassUniversal) {
        // Only the tags listed here, and the application double, are written without the
        // constructed flag.
        return tag <= 7 || tag == 9 || tag == 10 || tag == 12 || tag == 24;
    }
    return cls == eClassApplication && tag == eTypeAppDouble;
}

// Each thread counts its own depth, so parallel decodes do not share a limit.
thread_local int tNestingDepth = 0;

} // namespace

unsigned char MakeIdentifier(const Identifier& identifier)
{
    const EDataType eType = identifier.second;
    ORV_ASSERT(eType <= eTypeMAX_VALUE);
    // A type past the maximum yields identifier 0.
    if (eType > eTypeMAX_VALUE) {
        return 0;
    }
    // The class occupies the top two bits and the type the low bits, matching the masks that
    // DecodeIdentifierFromArchive applies.
    unsigned char byte = static_cast<unsigned char>(static_cast<unsigned>(identifier.first) | static_cast<unsigned>(eType));
    if (!IsPrimitive(identifier.first, eType)) {
        byte |= kConstructedFlag;
    }
    return byte;
}

std::vector<unsigned char> MakeIndefiniteLength()
{
    return {kLongLengthFlag};
}

void AppendLength(size_t length, std::vector<unsigned char>& out)
{
    // The short form holds up to 127, and longer lengths write 0x80 plus the byte count followed
    // by the big-endian bytes: 300 gives 0x82 0x01 0x2C and 128 gives 0x81 0x80.
    if (length == IndefiniteLength) {
        out.push_back(kLongLengthFlag);
    } else if (length < kLongLengthFlag) {
        out.push_back(static_cast<unsigned char>(length));
    } else {
        const size_t n = MinByteLengthOfInt(length);
        out.push_back(static_cast<unsigned char>(kLongLengthFlag + n));
        WriteIntegerOfLengthToArchive(length, n, out);
    }
}

std::vector<unsigned char> MakeLength(size_t length)
{
    std::vector<unsigned char> out;
    AppendLength(length, out);
    return out;
}

void EncodeEndOfContentsIdentifierToArchive(std::vector<unsigned char>& out)
{
    // Two zero bytes close an indefinite-length container.
    out.push_back(0x00);
    out.push_back(0x00);
}

void EncodeBoolToArchive(bool value, std::vector<unsigned char>& out)
{
    out.push_back(MakeIdentifier({eClassUniversal, eTypeBoolean}));
    out.push_back(0x01);
    // True is written as 0xFF, and the decoder takes any nonzero byte as true.
    out.push_back(value ? 0xFF : 0x00);
}

void EncodeIntegerToArchive(uint64_t value, std::vector<unsigned char>& out)
{
    // The value is written unsigned in the fewest whole bytes, at least one, so 0 takes one byte
    // and 0x1234 takes two.
    const size_t n = MinByteLengthOfInt(value);
    out.push_back(MakeIdentifier({eClassUniversal, eTypeInteger}));
    AppendLength(n, out);
    WriteIntegerOfLengthToArchive(value, n, out);
}

void EncodeBytesToArchive(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out)
{
    out.push_back(MakeIdentifier({eClassUniversal, eTypeOctetString}));
    AppendLength(bytes.size(), out);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void EncodeStringToArchive(const std::string& text, std::vector<unsigned char>& out, bool application)
{
    out.push_back(application ? MakeIdentifier({eClassApplication, eTypeAppKEString})
                              : MakeIdentifier({eClassUniversal, eTypeUTF8String}));
    AppendLength(text.size(), out);
    out.insert(out.end(), text.begin(), text.end());
}

void EncodeDoubleToArchive(double value, std::vector<unsigned char>& out)
{
    out.push_back(MakeIdentifier({eClassApplication, eTypeAppDouble}));
    AppendLength(sizeof(double), out);
    // The double's bit pattern goes out as an eight-byte big-endian integer, and
    // DecodeDoubleFromArchive restores it bit for bit.
    WriteIntegerOfLengthToArchive(std::bit_cast<uint64_t>(value), sizeof(double), out);
}

void EncodeNULLToArchive(std::vector<unsigned char>& out)
{
    out.push_back(MakeIdentifier({eClassUniversal, eTypeNULL}));
    // NULL carries an identifier and a zero length only.
    out.push_back(0x00);
}

Identifier DecodeIdentifierFromArchive(const std::vector<unsigned char>& data, size_t& position, bool advance)
{
    Require(data, position, 1);
    const unsigned char byte = data[position];
    // With advance false the byte is only peeked, so a caller can inspect the next identifier
    // before choosing a decoder.
    if (advance) {
        ++position;
    }
    // The constructed flag is masked off, so a decoded identifier compares equal to the pair given
    // to MakeIdentifier.
    return {static_cast<EClass>(byte & 0xC0), static_cast<EDataType>(byte & 0x1F)};
}

size_t DecodeLengthFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    Require(data, position, 1);
    const unsigned char first = data[position++];
    if (first == kLongLengthFlag) {
        return IndefiniteLength;
    }
    if (first < kLongLengthFlag) {
        return first;
    }
    // Lengths and sizes below are the writer's, a peer's or a file's: read
    // as far as they make sense, never asserted.
    const size_t byteLength_I = first & 0x7F;
    return ReadIntegerOfLength(data, position, byteLength_I);
}

bool DecodeEndOfContentsIdentifierFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    Require(data, position, 1);
    // Nothing is consumed on false, and a leading zero byte with no byte after it throws.
    if (data[position] != 0x00) {
        return false;
    }
    Require(data, position, 2);
    if (data[position + 1] != 0x00) {
        return false;
    }
    position += 2;
    return true;
}

bool DecodeBoolFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    (void)DecodeLengthFromArchive(data, position);
    // The value decoders start at the length, with the identifier already consumed; here the
    // declared length is skipped and exactly one content byte is read.
    Require(data, position, 1);
    return data[position++] != 0x00;
}

uint64_t DecodeIntegerFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    const size_t length = DecodeLengthFromArchive(data, position);
    return ReadIntegerOfLength(data, position, length);
}

std::vector<unsigned char> DecodeBytesFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    const size_t length = DecodeLengthFromArchive(data, position);
    // The length is checked against the remaining bytes before copying, so a huge declared length
    // throws instead of reading past the end.
    Require(data, position, length);
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(position);
    position += length;
    return std::vector<unsigned char>(first, first + static_cast<std::ptrdiff_t>(length));
}

std::string DecodeStringFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    const size_t length = DecodeLengthFromArchive(data, position);
    Require(data, position, length);
    std::string text(reinterpret_cast<const char*>(data.data() + position), length);
    position += length;
    return text;
}

double DecodeDoubleFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    (void)DecodeLengthFromArchive(data, position);
    // Always reads eight content bytes, whatever length was declared.
    return std::bit_cast<double>(ReadIntegerOfLength(data, position, sizeof(double)));
}

void DecodeNULLFromArchive(const std::vector<unsigned char>& data, size_t& position)
{
    (void)DecodeLengthFromArchive(data, position);
}

bool ConsumeIdentifier(const std::vector<unsigned char>& data, size_t& position, const Identifier& expected)
{
    return DecodeIdentifierFromArchive(data, position, true) == expected;
}

bool DecodeContainerLength(const std::vector<unsigned char>& data, size_t& position)
{
    // A definite length is consumed and gives false; only the indefinite form gives true.
    return DecodeLengthFromArchive(data, position) == IndefiniteLength;
}

size_t MinByteLengthOfInt(uint64_t value)
{
    size_t n = 1;
    // Counts bytes up to the highest nonzero one, with a minimum of 1 and a maximum of 8.
    while (n < 8 && (value >> (8 * n)) != 0) {
        ++n;
    }
    return n;
}

uint64_t ReadIntegerOfLength(const std::vector<unsigned char>& data, size_t& position, size_t byteLength)
{
    // A byte length of zero reads nothing and returns 0.
    Require(data, position, byteLength);
    uint64_t value = 0;
    for (size_t i = 0; i < byteLength; ++i) {
        // Shifting out the high bytes keeps the low 64 bits of a longer number.
        value = (value << 8) | data[position + i];
    }
    position += byteLength;
    return value;
}

void WriteIntegerOfLengthToArchive(uint64_t value, size_t byteLength, std::vector<unsigned char>& out)
{
    for (size_t i = byteLength; i > 0; --i) {
        const size_t shift = 8 * (i - 1);
        // Bytes go out most significant first, and positions beyond 64 bits are written as zero
        // padding.
        out.push_back(shift < 64 ? static_cast<unsigned char>(value >> shift) : 0x00);
    }
}

NestingGuard::NestingGuard()
{
    // The check comes before the increment, and a throwing constructor never runs the destructor,
    // so the count stays balanced when the limit is hit.
    if (tNestingDepth >= kMaxNestingDepth) {
        throw std::runtime_error("archive nested too deeply");
    }
    ++tNestingDepth;
}

NestingGuard::~NestingGuard()
{
    --tNestingDepth;
}

} // namespace ASN1Coding
