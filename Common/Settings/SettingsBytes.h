/*
 * Declares the byte-vector leaf: a TSettingsScalar holding the bytes, tagged "bytes", with readers
 * for ASN.1, XML and plist and writers for text, ASN.1 and JSON. Its text form is Base64, which
 * the JSON writer wraps in a one-key object.
 */
#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <vector>

class CSettingsBytes;
using CSettingsBytesPtr = std::shared_ptr<CSettingsBytes>;

// A byte-vector leaf.
class CSettingsBytes final : public TSettingsScalar<CSettingsBytes, std::vector<unsigned char>> {
public:
    CSettingsBytes(PrivateTag tag, std::vector<unsigned char> value) : TSettingsScalar(tag, std::move(value)) {}

    static std::string GetClassTypeName() { return "bytes"; }
    static CSettingsBytesPtr CastToBytes(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // Base64, standard alphabet, no padding.
    std::string GetStringValue() const override;
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsBytesPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsBytesPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsBytesPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    // {"SbyteS":"<Base64>"}
    std::string CreateJSONNode(int depth) const override;
};
