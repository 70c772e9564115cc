#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <string>

class CSettingsKEString;
using CSettingsKEStringPtr = std::shared_ptr<CSettingsKEString>;

// Text in the keystroke-string format. Not interpreted here, and never
// taken for a plain string.
class CSettingsKEString final : public TSettingsScalar<CSettingsKEString, std::string> {
public:
    CSettingsKEString(PrivateTag tag, std::string value) : TSettingsScalar(tag, std::move(value)) {}

    static std::string GetClassTypeName() { return "kestring"; }
    static CSettingsKEStringPtr CastToKEString(const CSettingsObjectPtr& node) { return CastByTag(node); }

    std::string GetStringValue() const override { return mValue; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsKEStringPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsKEStringPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsKEStringPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    // The text goes into one CDATA section with every "]" written as
    // "&rsqbracket;", so that no "]]>" can end the section early.
    void AddContentToNode(XmlUtils::_xmlNode* element, const std::string& text) const override;
    std::string CreateJSONNode(int depth) const override;
};
