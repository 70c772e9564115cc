/*
 * Builds, compares and archives the empty leaf. Every null leaf equals every other one. Reading it
 * takes a NULL identifier and then its body.
 */
#include "Common/Settings/SettingsNULL.h"

#include "Common/Settings/ASN1Coding.h"

CSettingsNULLPtr CSettingsNULL::New()
{
    return std::make_shared<CSettingsNULL>(PrivateTag{});
}

bool CSettingsNULL::IsEqualTo(const CSettingsObjectPtr& other) const
{
    // False for a null pointer and for any other kind of leaf.
    return dynamic_cast<const CSettingsNULL*>(other.get()) != nullptr;
}

void CSettingsNULL::AppendASN1Node(std::vector<unsigned char>& out) const
{
    ASN1Coding::EncodeNULLToArchive(out);
}

CSettingsNULLPtr CSettingsNULL::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    // Any other identifier gives a null result instead of a throw.
    if (!ConsumeIdentifier(data, position, {eClassUniversal, eTypeNULL})) {
        return nullptr;
    }
    DecodeNULLFromArchive(data, position);
    return New();
}
