/*
 * Builds, prints and parses double leaves, keeping the raw text of a node built from text beside
 * its value.
 */
#include "Common/Settings/SettingsDouble.h"

#include "Common/Settings/ASN1Coding.h"
#include "Common/Foundation/MathUtilities.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

CSettingsDoublePtr CSettingsDouble::NewAsWritten(double value, const std::string& written)
{
    CSettingsDoublePtr node = New(value);
    // The text is stored as given, unchecked against the value.
    node->mWritten = written;
    return node;
}

CSettingsObjectPtr CSettingsDouble::DeepCopy() const
{
    CSettingsDoublePtr copy = New(mValue);
    copy->mWritten = mWritten;
    return copy;
}

std::string CSettingsDouble::GetStringValue() const
{
    // What "%f" prints in the C locale, whatever the process locale is.
    char buffer[400];
    // to_chars ignores the process locale; 400 bytes hold the widest fixed form, about 309 integer
    // digits plus six decimals; e.g. 1.5 prints "1.500000".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), mValue, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

void CSettingsDouble::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeDoubleToArchive(mValue, out);
}

CSettingsDoublePtr CSettingsDouble::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassApplication, eTypeAppDouble}, DecodeDoubleFromArchive);
}

double CSettingsDouble::StringToDouble(const std::string& text, double def)
{
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, MathUtilities::CNumericLocale());
    // No digits or an out-of-range value gives the default: "3.5kg" gives 3.5, while "kg" and
    // "1e999" give the default.
    if (end == text.c_str() || errno == ERANGE) {
        return def;
    }
    return value;
}
