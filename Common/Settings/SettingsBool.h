#pragma once

#include "Common/Settings/SettingsScalar.h"

class CSettingsBool;
using CSettingsBoolPtr = std::shared_ptr<CSettingsBool>;

// A boolean leaf.
class CSettingsBool final : public TSettingsScalar<CSettingsBool, bool> {
public:
    CSettingsBool(PrivateTag tag, bool value) : TSettingsScalar(tag, value) {}

    static std::string GetClassTypeName() { return "bool"; }
    static CSettingsBoolPtr CastToBool(const CSettingsObjectPtr& node) { return CastByTag(node); }

    std::string GetStringValue() const override { return mValue ? "true" : "false"; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsBoolPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsBoolPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);

    // "true"/"false" in any case, else a leading 32-bit number read as
    // strtol does in the C locale (non-zero is true), else the default.
    static bool StringToBool(const std::string& text, bool def);
};
