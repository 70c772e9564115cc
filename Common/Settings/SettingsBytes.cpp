/*
 * Encodes byte leaves as Base64 text and as ASN.1 octet strings, and reads them back from ASN.1.
 */
#include "Common/Settings/SettingsBytes.h"

#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/ASN1Coding.h"

std::string CSettingsBytes::GetStringValue() const
{
    return StringUtilities::GetBase64(mValue);
}

void CSettingsBytes::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeBytesToArchive(mValue, out);
}

CSettingsBytesPtr CSettingsBytes::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    // Only a universal octet-string identifier is read as bytes.
    return ReadItem(data, position, {eClassUniversal, eTypeOctetString}, DecodeBytesFromArchive);
}
