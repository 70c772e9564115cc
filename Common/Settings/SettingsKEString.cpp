/*
 * Writes and reads the keystroke-string leaf as an ASN.1 item of its own application type, which
 * keeps it apart from a plain UTF-8 string.
 */
#include "Common/Settings/SettingsKEString.h"

#include "Common/Settings/ASN1Coding.h"

void CSettingsKEString::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeStringToArchive(mValue, out, true);
}

CSettingsKEStringPtr CSettingsKEString::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    return ReadItem(data, position, {eClassApplication, eTypeAppKEString}, DecodeStringFromArchive);
}
