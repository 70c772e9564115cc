/*
 * Builds and reads boolean leaves: nodes built from text keep their raw text beside the parsed
 * value, and StringToBool does the parsing for them.
 */
#include "Common/Settings/SettingsBool.h"

#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/ASN1Coding.h"
#include "Common/Foundation/MathUtilities.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

CSettingsBoolPtr CSettingsBool::NewAsWritten(const std::string& written)
{
    // The value comes from the trimmed text with default false, while the untrimmed text is kept;
    // e.g. " yes " gives false and keeps " yes ".
    CSettingsBoolPtr node = New(StringToBool(StringUtilities::Trim_Copy(written), false));
    node->mWritten = written;
    return node;
}

CSettingsObjectPtr CSettingsBool::DeepCopy() const
{
    CSettingsBoolPtr copy = New(mValue);
    copy->mWritten = mWritten;
    return copy;
}

void CSettingsBool::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeBoolToArchive(mValue, out);
}

CSettingsBoolPtr CSettingsBool::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassUniversal, eTypeBoolean}, DecodeBoolFromArchive);
}

bool CSettingsBool::StringToBool(const std::string& text, bool def)
{
    if (StringUtilities::IEquals(text, "true")) {
        return true;
    }
    if (StringUtilities::IEquals(text, "false")) {
        return false;
    }
    // Cleared so an earlier ERANGE is not taken for this call's; e.g. "12abc" gives true, "0"
    // false, and "5000000000" and "abc" the default.
    errno = 0;
    char* end = nullptr;
    const long value = strtol_l(text.c_str(), &end, 10, MathUtilities::CNumericLocale());
    // long is 64-bit here; the number must fit in 32 bits.
    if (end == text.c_str() || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return def;
    }
    return value != 0;
}
