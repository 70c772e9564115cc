#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// The small subset of BER that the binary settings archive uses: one-byte
// identifiers, definite and indefinite lengths, and the primitive items of
// the leaf nodes. Decoders read from data at position and move it past what
// they read; reading past the end throws std::out_of_range.
namespace ASN1Coding {

enum EClass : uint8_t {
    eClassUniversal = 0x00,
    eClassApplication = 0x40,
    eClassContextSpecific = 0x80,
    eClassPrivate = 0xC0,
};

// Tag numbers; application tags reuse the numbers from 0.
enum EDataType : uint8_t {
    eTypeEndOfContents = 0,
    eTypeBoolean = 1,
    eTypeInteger = 2,
    eTypeBitString = 3,
    eTypeOctetString = 4,
    eTypeNULL = 5,
    eTypeObjectIdentifier = 6,
    eTypeObjectDescriptor = 7,
    eTypeExternal = 8,
    eTypeReal = 9,
    eTypeEnumerated = 10,
    eTypeEmbeddedPDV = 11,
    eTypeUTF8String = 12,
    eTypeRelativeOID = 13,
    eTypeSequence = 16,
    eTypeSet = 17,
    eTypeGeneralizedTime = 24,
    eTypeMAX_VALUE = 30,

    // Application class: the settings node kinds that BER has no type for.
    eTypeAppMap = 0,
    eTypeAppDouble = 1,
    eTypeAppArray = 2,
    eTypeAppKEString = 3,
};

using Identifier = std::pair<EClass, EDataType>;

// The length of an item that ends with end-of-contents.
constexpr size_t IndefiniteLength = std::numeric_limits<size_t>::max();

// Thrown text for any read past the end of the data.
extern const char* const kEndedUnexpectedly;

unsigned char MakeIdentifier(const Identifier& identifier);
std::vector<unsigned char> MakeIndefiniteLength();
std::vector<unsigned char> MakeLength(size_t length);
void AppendLength(size_t length, std::vector<unsigned char>& out);

void EncodeEndOfContentsIdentifierToArchive(std::vector<unsigned char>& out);
void EncodeBoolToArchive(bool value, std::vector<unsigned char>& out);
void EncodeIntegerToArchive(uint64_t value, std::vector<unsigned char>& out);
void EncodeBytesToArchive(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out);
void EncodeStringToArchive(const std::string& text, std::vector<unsigned char>& out, bool application);
void EncodeDoubleToArchive(double value, std::vector<unsigned char>& out);
void EncodeNULLToArchive(std::vector<unsigned char>& out);

Identifier DecodeIdentifierFromArchive(const std::vector<unsigned char>& data, size_t& position, bool advance);
size_t DecodeLengthFromArchive(const std::vector<unsigned char>& data, size_t& position);
bool DecodeEndOfContentsIdentifierFromArchive(const std::vector<unsigned char>& data, size_t& position);
bool DecodeBoolFromArchive(const std::vector<unsigned char>& data, size_t& position);
uint64_t DecodeIntegerFromArchive(const std::vector<unsigned char>& data, size_t& position);
std::vector<unsigned char> DecodeBytesFromArchive(const std::vector<unsigned char>& data, size_t& position);
std::string DecodeStringFromArchive(const std::vector<unsigned char>& data, size_t& position);
double DecodeDoubleFromArchive(const std::vector<unsigned char>& data, size_t& position);
void DecodeNULLFromArchive(const std::vector<unsigned char>& data, size_t& position);

// Consumes the identifier byte; true when its class and tag are the
// expected ones (the constructed flag is not looked at).
bool ConsumeIdentifier(const std::vector<unsigned char>& data, size_t& position, const Identifier& expected);
// Reads the length of a map or array: true for the indefinite length, whose
// contents follow; any other length leaves an empty container (reported
// when it is not 0) and consumes nothing more.
bool DecodeContainerLength(const std::vector<unsigned char>& data, size_t& position);

// Smallest byte count (1 to 8) that holds every non-zero byte of value.
size_t MinByteLengthOfInt(uint64_t value);
// byteLength bytes big-endian; only the low 64 bits are kept.
uint64_t ReadIntegerOfLength(const std::vector<unsigned char>& data, size_t& position, size_t byteLength);
void WriteIntegerOfLengthToArchive(uint64_t value, size_t byteLength, std::vector<unsigned char>& out);

// Guards the nesting of maps and arrays while an archive is decoded: the
// archive comes from other processes, so its depth must not decide how deep
// the decoder recurses. Throws std::runtime_error past kMaxNestingDepth.
class NestingGuard {
public:
    static constexpr int kMaxNestingDepth = 128;
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

} // namespace ASN1Coding
