#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <string>

class CSettingsString;
using CSettingsStringPtr = std::shared_ptr<CSettingsString>;

// A text leaf (UTF-8 by convention).
class CSettingsString final : public TSettingsScalar<CSettingsString, std::string> {
public:
    CSettingsString(PrivateTag tag, std::string value) : TSettingsScalar(tag, std::move(value)) {}

    static std::string GetClassTypeName() { return "string"; }
    static CSettingsStringPtr CastToString(const CSettingsObjectPtr& node) { return CastByTag(node); }

    std::string GetStringValue() const override { return mValue; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsStringPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsStringPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsStringPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    static CSettingsStringPtr ReadFromJSONNode(const std::string& text, size_t& position);
    std::string CreateJSONNode(int depth) const override;
};
