/*
 * Builds, copies and archives text leaves. NewAsWritten stores the trimmed text and keeps the
 * untrimmed form only when trimming changed it. DeepCopy carries both along, but the binary
 * archive holds only the trimmed value, so a binary round trip drops the written form.
 */
#include "Common/Settings/SettingsString.h"

#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/ASN1Coding.h"

CSettingsStringPtr CSettingsString::NewAsWritten(const std::string& written, const std::string& numberElement)
{
    CSettingsStringPtr node = New(StringUtilities::Trim_Copy(written));
    // "  2  " trims to "2" and keeps "  2  " as written. "2" keeps nothing, and WrittenText falls
    // back to the value.
    if (node->mValue != written) {
        node->mWritten = written;
    }
    node->mNumberElement = numberElement;
    return node;
}

CSettingsObjectPtr CSettingsString::DeepCopy() const
{
    // The base DeepCopy would copy only the value and lose the written text and number element.
    CSettingsStringPtr copy = New(mValue);
    copy->mWritten = mWritten;
    copy->mNumberElement = mNumberElement;
    return copy;
}

void CSettingsString::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeStringToArchive(mValue, out, false);
}

CSettingsStringPtr CSettingsString::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassUniversal, eTypeUTF8String}, DecodeStringFromArchive);
}
