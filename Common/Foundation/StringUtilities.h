#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Stateless text helpers shared by every layer.
//
// Case folding, white space and case-blind comparison follow the classic
// locale whatever the process locale is: only the ASCII letters change case,
// and white space is space, tab, line feed, vertical tab, form feed and
// carriage return. Narrow texts hold UTF-8 bytes; wide texts hold one
// character per wchar_t. Positions and lengths count the string's own units.
namespace StringUtilities {

// Splits at any of the delimiter characters. An empty text gives no pieces;
// a trailing delimiter never gives an empty last piece.
std::vector<std::string> Tokenize(std::string_view text, std::string_view delimiters,
                                  bool dropEmpty);
std::vector<std::wstring> Tokenize(std::wstring_view text, std::wstring_view delimiters,
                                   bool dropEmpty);

void ToLower(std::string& text);
void ToLower(std::wstring& text);
void ToUpper(std::string& text);
void ToUpper(std::wstring& text);
std::string ToLower_Copy(std::string_view text);
std::wstring ToLower_Copy(std::wstring_view text);
std::string ToUpper_Copy(std::string_view text);
std::wstring ToUpper_Copy(std::wstring_view text);

void Trim(std::string& text);
void Trim(std::wstring& text);
std::string Trim_Copy(std::string_view text);
std::wstring Trim_Copy(std::wstring_view text);

bool IEquals(std::string_view a, std::string_view b);
bool IEquals(std::wstring_view a, std::wstring_view b);

// Index of the first case-blind occurrence; -1 when there is none or when the
// text or the pattern is empty.
int64_t IFindFirst(std::string_view text, std::string_view pattern);
int64_t IFindFirst(std::wstring_view text, std::wstring_view pattern);

// True for an empty pattern.
bool IContains(std::string_view text, std::string_view pattern);
bool IContains(std::wstring_view text, std::wstring_view pattern);
bool Contains(std::string_view text, std::string_view pattern);
bool Contains(std::wstring_view text, std::wstring_view pattern);

// Replaces every case-blind occurrence left to right; the inserted text is
// not searched again. An empty text or pattern leaves the text alone.
void IReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);
void IReplaceAll(std::wstring& text, std::wstring_view pattern, std::wstring_view replacement);

// False for an empty text, even with an empty prefix or suffix.
bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWith(std::wstring_view text, std::wstring_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool EndsWith(std::wstring_view text, std::wstring_view suffix);
bool IEndsWith(std::string_view text, std::string_view suffix);
bool IEndsWith(std::wstring_view text, std::wstring_view suffix);

// "WL#0012AB": at least six upper-case hexadecimal digits.
std::string StringFromWirelessID(uint32_t identifier);
// "R#0A-0012AB": top byte, then the low 24 bits.
std::string StringFromRemoteID(uint32_t identifier);
// 0 unless the text is 11 characters long and begins with "R#".
uint32_t StringToRemoteID(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
int HexDigitValue(char c);

// Standard alphabet, no "=" padding.
std::string GetBase64(const std::vector<uint8_t>& bytes);
// Empty on any character outside the alphabet ("=" included): never a
// partial result.
std::vector<uint8_t> GetBytesFromBase64(std::string_view text);

// UTF-8 bytes of a code point; "" above U+10FFFF. Values below 0x80
// (negative ones too) give their low byte.
std::string EncodeUnicodePointToUTF8(int32_t codePoint);

// Decodes the character at `position` and moves past it. Malformed input
// gives U+FFFD with *valid false, and the position always moves forward
// unless it is already at the end (then 0, valid only for an empty text).
uint32_t DecodeUTF8ToUnicodePoint(std::string_view text, uint64_t& position,
                                  bool* valid = nullptr);

// The whole text decodes without error (an empty text is valid).
bool IsValidUTF8(std::string_view text);

// Local time in the C library's 24-character form, "Sat Dec 12 13:18:14 2026".
std::string CurrentSystemTime();

} // namespace StringUtilities

// Platform-string helpers. The platform string here is a UTF-8 std::string;
// a null pointer stands for a missing string.
namespace MacStringUtilities {

// "" for null.
std::string GetStringForCFString(const std::string* platformString);

// Unicode lower-casing, not localised, UTF-8 in and out. Writes at most
// `size` bytes including the terminator, never splitting a character. A
// source that is not well-formed UTF-8 reports "cfString" and leaves the
// destination unchanged.
void ConvertToLowercase(const char* source, char* destination, std::size_t size);

} // namespace MacStringUtilities
