/*
 * Provides string helpers whose case folding and whitespace tests use fixed ASCII rules instead of
 * the process locale. It also covers tokenizing, case-insensitive search and replace, formatting
 * and parsing of identifiers, unpadded base64, and a lenient one-code-point-at-a-time UTF-8
 * decoder. Each narrow and wide overload forwards to one template in the anonymous namespace, so
 * both character types behave the same. MacStringUtilities builds on the decoder: it rejects any
 * text that is not well-formed UTF-8, lowercases each code point through a Unicode ctype facet,
 * and re-encodes the result into a caller's fixed buffer.
 */
#include "Common/Foundation/StringUtilities.h"

#include "Common/Foundation/OrvAssert.h"

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/find_format.hpp>
#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/formatter.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <locale>
#include <optional>

namespace StringUtilities {

// Accepts both letter cases, so 'b' and 'B' both give 11; -1 marks a non-digit, which is where
// ReadHexField stops.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
namespace {

// The classic locale's rules, written out so that a changed process locale
// (or a library that changes it) cannot alter stored keys and comparisons.
template <typename C>
constexpr C AsciiUpper(C c)
{
    // Only 'a'..'z' move; any other value, including non-ASCII wide characters, is returned
    // unchanged, so folding never changes a string's length.
    return (c >= C('a') && c <= C('z')) ? C(c - C('a') + C('A')) : c;
}

template <typename C>
constexpr C AsciiLower(C c)
{
    return (c >= C('A') && c <= C('Z')) ? C(c - C('A') + C('a')) : c;
}

template <typename C>
constexpr bool IsClassicSpace(C c)
{
    // '\t' through '\r' spans tab, newline, vertical tab, form feed and carriage return, which
    // together with space is the classic locale's whitespace set.
    return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

// Folds both sides to upper case; the two template parameters let boost compare elements whose
// types differ.
struct AsciiIEqual {
    template <typename A, typename B>
    bool operator()(A a, B b) const
    {
        return AsciiUpper(a) == AsciiUpper(b);
    }
};

struct ClassicSpace {
    template <typename C>
    bool operator()(C c) const
    {
        return IsClassicSpace(c);
    }
};

// Each delimiter ends a piece, so "a,,b" with "," gives "a", "", "b", or just "a", "b" when
// dropEmpty is set. A trailing delimiter adds no empty piece, because i then reaches the size and
// the loop stops. Empty text gives no pieces, and empty delimiters give the whole text as a single
// piece.
template <typename C>
std::vector<std::basic_string<C>> TokenizeT(std::basic_string_view<C> text,
                                            std::basic_string_view<C> delimiters, bool dropEmpty)
{
    std::vector<std::basic_string<C>> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = delimiters.empty() ? std::basic_string_view<C>::npos
                                             : text.find_first_of(delimiters, i);
        if (end == std::basic_string_view<C>::npos) {
            end = text.size();
        }
        if (end > i || !dropEmpty) {
            pieces.emplace_back(text.substr(i, end - i));
        }
        // Steps over the delimiter. When end is the text size, i passes the size and the loop
        // ends.
        i = end + 1;
    }
    return pieces;
}

template <typename S>
void FoldInPlace(S& text, bool upper)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [upper](auto c) { return upper ? AsciiUpper(c) : AsciiLower(c); });
}

template <typename C>
std::basic_string<C> FoldedCopy(std::basic_string_view<C> text, bool upper)
{
    std::basic_string<C> copy(text);
    FoldInPlace(copy, upper);
    return copy;
}

template <typename C>
bool IEqualsT(std::basic_string_view<C> a, std::basic_string_view<C> b)
{
    // The size check must come first, because this three-iterator std::equal reads as many
    // elements of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), AsciiIEqual());
}

template <typename C>
int64_t IFindFirstT(std::basic_string_view<C> text, std::basic_string_view<C> pattern)
{
    // An empty pattern gives -1 here; IContains treats an empty pattern as a match on its own.
    if (text.empty() || pattern.empty()) {
        return -1;
    }
    const auto hit = boost::algorithm::find(text, boost::algorithm::first_finder(pattern, AsciiIEqual()));
    if (hit.empty()) {
        return -1;
    }
    // The offset is counted in characters, so "abCD" searched for "cd" gives 2.
    return static_cast<int64_t>(std::distance(text.begin(), hit.begin()));
}

template <typename C>
void IReplaceAllT(std::basic_string<C>& text, std::basic_string_view<C> pattern,
                  std::basic_string_view<C> replacement)
{
    // Returns before boost sees an empty pattern, leaving the text unchanged.
    if (text.empty() || pattern.empty()) {
        return;
    }
    // Own copies: the views may point into the text being rewritten.
    const std::basic_string<C> what(pattern);
    const std::basic_string<C> with(replacement);
    boost::algorithm::find_format_all(text, boost::algorithm::first_finder(what, AsciiIEqual()),
                                      boost::algorithm::const_formatter(with));
}

template <typename C>
bool StartsWithT(std::basic_string_view<C> text, std::basic_string_view<C> prefix)
{
    // Empty text gives false even for an empty prefix; the size test runs before boost compares
    // the characters.
    return !text.empty() && text.size() >= prefix.size() && boost::algorithm::starts_with(text, prefix);
}

template <typename C>
bool EndsWithT(std::basic_string_view<C> text, std::basic_string_view<C> suffix)
{
    return !text.empty() && text.size() >= suffix.size() && boost::algorithm::ends_with(text, suffix);
}

template <typename C>
bool IEndsWithT(std::basic_string_view<C> text, std::basic_string_view<C> suffix)
{
    // Same rules as EndsWithT, with characters compared through ASCII case folding.
    return !text.empty() && text.size() >= suffix.size()
           && boost::algorithm::ends_with(text, suffix, AsciiIEqual());
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse table from byte value to alphabet index, built at compile time. Every byte outside the
// alphabet, '=' included, maps to -1.
constexpr std::array<int8_t, 256> MakeBase64Values()
{
    std::array<int8_t, 256> values{};
    for (auto& v : values) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    }
    return values;
}

constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

// Leading hexadecimal digits of a fixed field; a field without any reads 0.
uint32_t ReadHexField(std::string_view field)
{
    uint32_t value = 0;
    for (const char c : field) {
        const int digit = StringUtilities::HexDigitValue(c);
        if (digit < 0) {
            break;
        }
        // Each digit shifts in four bits, so "1A" gives 0x1 * 16 + 0xA = 26.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

constexpr bool IsContinuation(uint8_t byte)
{
    // Continuation bytes have the bit pattern 10xxxxxx.
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::vector<std::string> Tokenize(std::string_view text, std::string_view delimiters, bool dropEmpty)
{
    return TokenizeT(text, delimiters, dropEmpty);
}

std::vector<std::wstring> Tokenize(std::wstring_view text, std::wstring_view delimiters, bool dropEmpty)
{
    return TokenizeT(text, delimiters, dropEmpty);
}

void ToLower(std::string& text) { FoldInPlace(text, false); }
void ToLower(std::wstring& text) { FoldInPlace(text, false); }
void ToUpper(std::string& text) { FoldInPlace(text, true); }
void ToUpper(std::wstring& text) { FoldInPlace(text, true); }
std::string ToLower_Copy(std::string_view text) { return FoldedCopy(text, false); }
std::wstring ToLower_Copy(std::wstring_view text) { return FoldedCopy(text, false); }
std::string ToUpper_Copy(std::string_view text) { return FoldedCopy(text, true); }
std::wstring ToUpper_Copy(std::wstring_view text) { return FoldedCopy(text, true); }

// Strips ClassicSpace characters from both ends in place.
void Trim(std::string& text) { boost::algorithm::trim_if(text, ClassicSpace()); }
void Trim(std::wstring& text) { boost::algorithm::trim_if(text, ClassicSpace()); }

std::string Trim_Copy(std::string_view text)
{
    return std::string(boost::algorithm::trim_copy_if(text, ClassicSpace()));
}

std::wstring Trim_Copy(std::wstring_view text)
{
    return std::wstring(boost::algorithm::trim_copy_if(text, ClassicSpace()));
}

bool IEquals(std::string_view a, std::string_view b) { return IEqualsT(a, b); }
bool IEquals(std::wstring_view a, std::wstring_view b) { return IEqualsT(a, b); }

int64_t IFindFirst(std::string_view text, std::string_view pattern) { return IFindFirstT(text, pattern); }
int64_t IFindFirst(std::wstring_view text, std::wstring_view pattern) { return IFindFirstT(text, pattern); }

bool IContains(std::string_view text, std::string_view pattern)
{
    // Counts an empty pattern as contained; Contains gives the same answer because find returns 0
    // for an empty pattern.
    return pattern.empty() || IFindFirstT(text, pattern) >= 0;
}

bool IContains(std::wstring_view text, std::wstring_view pattern)
{
    return pattern.empty() || IFindFirstT(text, pattern) >= 0;
}

bool Contains(std::string_view text, std::string_view pattern)
{
    return text.find(pattern) != std::string_view::npos;
}

bool Contains(std::wstring_view text, std::wstring_view pattern)
{
    return text.find(pattern) != std::wstring_view::npos;
}

void IReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement)
{
    IReplaceAllT(text, pattern, replacement);
}

void IReplaceAll(std::wstring& text, std::wstring_view pattern, std::wstring_view replacement)
{
    IReplaceAllT(text, pattern, replacement);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return StartsWithT(text, prefix); }
bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return StartsWithT(text, prefix); }
bool EndsWith(std::string_view text, std::string_view suffix) { return EndsWithT(text, suffix); }
bool EndsWith(std::wstring_view text, std::wstring_view suffix) { return EndsWithT(text, suffix); }
bool IEndsWith(std::string_view text, std::string_view suffix) { return IEndsWithT(text, suffix); }
bool IEndsWith(std::wstring_view text, std::wstring_view suffix) { return IEndsWithT(text, suffix); }

std::string StringFromWirelessID(uint32_t identifier)
{
    char buffer[16];
    // Pads to at least six hex digits, so 0x1A2B gives "WL#001A2B".
    std::snprintf(buffer, sizeof buffer, "WL#%06X", static_cast<unsigned>(identifier));
    return buffer;
}

std::string StringFromRemoteID(uint32_t identifier)
{
    char buffer[16];
    // Prints the top byte, then the low 24 bits, so 0x12345678 gives "R#12-345678", the
    // 11-character form that StringToRemoteID parses.
    std::snprintf(buffer, sizeof buffer, "R#%02X-%06X", static_cast<unsigned>(identifier >> 24),
                  static_cast<unsigned>(identifier & 0xFFFFFFu));
    return buffer;
}

uint32_t StringToRemoteID(std::string_view text)
{
    // Any other length or prefix gives 0, the same result as a text that parses to zero.
    if (text.size() != 11 || text.substr(0, 2) != "R#") {
        return 0;
    }
    // The separator at index 4 is not examined.
    const uint32_t high = ReadHexField(text.substr(2, 2));
    const uint32_t low = ReadHexField(text.substr(5, 6));
    // Reverses StringFromRemoteID: "R#12-345678" gives 0x12 * 0x1000000 + 0x345678 = 0x12345678. A
    // non-hex character cuts its field short, so "R#1Z-000001" gives 0x1000001.
    return high * 0x1000000u + low;
}

std::string GetBase64(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Reserves the padded length, which is an upper bound on the unpadded output.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes packs into 24 bits and becomes four 6-bit characters.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += kBase64Alphabet[(group >> 6) & 0x3F];
        text += kBase64Alphabet[group & 0x3F];
    }
    // No '=' padding is written: one leftover byte gives two characters and two give three, so
    // {0x4D} encodes as "TQ".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
    } else if (rest == 2) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += kBase64Alphabet[(group >> 6) & 0x3F];
    }
    return text;
}

std::vector<uint8_t> GetBytesFromBase64(std::string_view text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t offset = 0; offset < text.size(); offset += 4) {
        // Only the final group can hold fewer than four characters.
        const std::size_t count = std::min<std::size_t>(4, text.size() - offset);
        uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = 0;
            if (k < count) {
                value = kBase64Values[static_cast<uint8_t>(text[offset + k])];
                if (value < 0) {
                    // One bad character (padding included) spoils the whole text.
                    return {};
                }
            }
            // Missing positions shift in zero bits, so a short group keeps its bits in the same
            // place as a full group.
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        // A lone last character carries fewer than 8 bits: no byte.
        if (count >= 2) {
            // Two characters hold 12 bits, enough for one byte; three hold 18 bits, enough for
            // two. "TQ" gives (19 * 64 + 16) * 4096 >> 16 = 77 = 0x4D.
            bytes.push_back(static_cast<uint8_t>(group >> 16));
        }
        if (count >= 3) {
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        }
        if (count == 4) {
            bytes.push_back(static_cast<uint8_t>(group));
        }
    }
    return bytes;
}

// Picks the shortest form by range, so U+00E9 gives 0xC3 0xA9. A value above 0x10FFFF gives an
// empty string.
std::string EncodeUnicodePointToUTF8(int32_t codePoint)
{
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(static_cast<uint8_t>(codePoint & 0xFF));
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Decodes the code point at position and advances position past the bytes it used. Each malformed
// sequence yields U+FFFD with valid set to false, so callers can keep scanning.
uint32_t DecodeUTF8ToUnicodePoint(std::string_view text, uint64_t& position, bool* valid)
{
    constexpr uint32_t kReplacement = 0xFFFD;
    bool ok = false;
    uint32_t result = 0;
    const uint64_t size = text.size();
    auto byteAt = [&](uint64_t p) { return static_cast<uint8_t>(text[static_cast<std::size_t>(p)]); };
    auto skipContinuations = [&] {
        while (position < size && IsContinuation(byteAt(position))) {
            ++position;
        }
    };

    if (position >= size) {
        // At or past the end the result is 0. It is reported valid only for position 0, which is
        // how an empty text counts as valid.
        ok = (position == 0);
    } else if (IsContinuation(byteAt(position))) {
        // A stray continuation run is skipped as a whole. The result is U+FFFD when more text
        // follows, and 0 when the run reaches the end.
        skipContinuations();
        result = position < size ? kReplacement : 0;
    } else {
        const uint8_t lead = byteAt(position++);
        int needed = -1;
        uint32_t value = 0;
        if (lead < 0x80) {
            needed = 0;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            value = lead & 0x07u;
        }
        // Each continuation adds six bits. A missing or non-continuation byte marks the sequence
        // as truncated.
        for (int k = 0; k < needed; ++k) {
            if (position >= size || !IsContinuation(byteAt(position))) {
                needed = -1;
                break;
            }
            value = (value << 6) | (byteAt(position++) & 0x3Fu);
        }
        if (needed < 0) {
            // After a bad lead or a truncated sequence, any following continuations are consumed
            // too, so one error yields a single U+FFFD.
            skipContinuations();
            result = kReplacement;
        } else {
            ok = true;
            result = value;
        }
    }
    if (valid != nullptr) {
        *valid = ok;
    }
    return result;
}

bool IsValidUTF8(std::string_view text)
{
    uint64_t position = 0;
    while (position < text.size()) {
        bool ok = false;
        // Every call advances position by at least one byte, so the loop ends. Overlong three- and
        // four-byte forms and surrogates pass this check; DecodeStrict tests for them separately.
        DecodeUTF8ToUnicodePoint(text, position, &ok);
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string CurrentSystemTime()
{
    // The C library's ctime form, spelled out so that it never depends on a
    // locale and needs no shared static buffer.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the local struct rather than a shared buffer. If the conversion
    // fails, the result is an empty string.
    if (localtime_r(&now, &local) == nullptr) {
        return {};
    }
    char buffer[64];
    // %3d pads the day of the month with spaces to width three, and %.2d gives two-digit
    // zero-padded times. Unlike ctime, no newline is appended, and the % 7 and % 12 keep the table
    // indexes in range.
    std::snprintf(buffer, sizeof buffer, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_year + 1900);
    return buffer;
}

} // namespace StringUtilities

namespace MacStringUtilities {
namespace {

// Well-formed UTF-8 only, as the platform's string constructor demands: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> DecodeStrict(std::string_view text)
{
    std::u32string out;
    uint64_t position = 0;
    while (position < text.size()) {
        const uint64_t start = position;
        bool valid = false;
        // Lenient decoding comes first; the checks below reject what it lets through.
        const uint32_t value = StringUtilities::DecodeUTF8ToUnicodePoint(text, position, &valid);
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        // The shortest form is the only well-formed one.
        const bool overlong = valid && value <= 0x10FFFF
                              && StringUtilities::EncodeUnicodePointToUTF8(static_cast<int32_t>(value)).size()
                                     != position - start;
        // Values above 0x10FFFF can come from a 0xF4 lead followed by a continuation of 0x90 or
        // more.
        if (!valid || surrogate || overlong || value > 0x10FFFF) {
            return std::nullopt;
        }
        out += static_cast<char32_t>(value);
    }
    return out;
}

// Unicode simple lower-case mapping, independent of the process locale.
const std::ctype<wchar_t>* UnicodeCtype()
{
    // Computed once under static initialization. If the "C.UTF-8" locale cannot be built, its
    // constructor throws and every call returns null.
    static const std::ctype<wchar_t>* const facet = []() -> const std::ctype<wchar_t>* {
        try {
            // The locale is static so that the facet pointer stays valid after the lambda returns.
            static const std::locale unicode("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(unicode);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

char32_t LowerCodePoint(char32_t c)
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide characters hold code points");
    if (const auto* ctype = UnicodeCtype()) {
        return static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(c)));
    }
    // Without the facet, only ASCII capitals are lowered.
    return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
}

} // namespace

std::string GetStringForCFString(const std::string* platformString)
{
    // A null pointer gives an empty string.
    return platformString != nullptr ? *platformString : std::string();
}

void ConvertToLowercase(const char* source, char* destination, std::size_t size)
{
    // A null source or text that is not well-formed UTF-8 gives no decoded string.
    const std::optional<std::u32string> cfString =
        source != nullptr ? DecodeStrict(source) : std::nullopt;
    ORV_ASSERT(cfString);
    // The function returns before any write, so on these failures the destination keeps its
    // previous contents.
    if (!cfString || destination == nullptr || size == 0) {
        return;
    }
    std::string lowered;
    for (const char32_t c : *cfString) {
        const std::string bytes = StringUtilities::EncodeUnicodePointToUTF8(static_cast<int32_t>(LowerCodePoint(c)));
        // Whole characters only, and room for the terminator.
        if (lowered.size() + bytes.size() > size - 1) {
            break;
        }
        lowered += bytes;
    }
    std::copy(lowered.begin(), lowered.end(), destination);
    // The terminator always lands within size, since the loop kept lowered.size() at most size -
    // 1.
    destination[lowered.size()] = '\0';
}

} // namespace MacStringUtilities
