/*
 * Converts a signed 64-bit setting to decimal text and to an ASN.1 integer item, reads it back
 * from such an item, and checks and parses decimal text. StringToInteger runs IsInteger before
 * strtoll_l, so leading spaces or a "+" that the library would accept are refused.
 */
#include "Common/Settings/SettingsInteger.h"

#include "Common/Settings/ASN1Coding.h"
#include "Common/Foundation/MathUtilities.h"

#include <cerrno>
#include <cstdlib>

std::string CSettingsInteger::GetStringValue() const
{
    return std::to_string(mValue);
}

void CSettingsInteger::AppendASN1Node(std::vector<unsigned char>& out) const
{
    // Two's complement without a sign byte: every negative value takes 8 bytes.
    ASN1Coding::EncodeIntegerToArchive(static_cast<uint64_t>(mValue), out);
}

CSettingsIntegerPtr CSettingsInteger::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassUniversal, eTypeInteger}, DecodeIntegerFromArchive);
}

bool CSettingsInteger::IsInteger(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c == '-' && i == 0)) {
            return false;
        }
    }
    return true;
}

int64_t CSettingsInteger::StringToInteger(const std::string& text, int64_t def)
{
    if (!IsInteger(text)) {
        return def;
    }
    // errno is cleared first so that ERANGE can only come from this call; "9223372036854775808"
    // passes IsInteger but overflows, so def is returned.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll_l(text.c_str(), &end, 10, MathUtilities::CNumericLocale());
    if (end == text.c_str() || errno == ERANGE) {
        return def;
    }
    return value;
}
