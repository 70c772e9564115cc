#include "Common/Settings/SettingsString.h"

#include "Common/Settings/ASN1Coding.h"

void CSettingsString::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeStringToArchive(mValue, out, false);
}

CSettingsStringPtr CSettingsString::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassUniversal, eTypeUTF8String}, DecodeStringFromArchive);
}
