#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <optional>
#include <string>

class CSettingsBool;
using CSettingsBoolPtr = std::shared_ptr<CSettingsBool>;

// A boolean leaf.
class CSettingsBool final : public TSettingsScalar<CSettingsBool, bool> {
public:
    CSettingsBool(PrivateTag tag, bool value) : TSettingsScalar(tag, value) {}

    static std::string GetClassTypeName() { return "bool"; }
    static CSettingsBoolPtr CastToBool(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // A node read from text keeps that text as the file wrote it: the value
    // is the text's general reading below, while a setting that takes only
    // the exact forms of a flag judges the text itself ("yes" is read as
    // false, but is no flag such a setting takes).
    static CSettingsBoolPtr NewAsWritten(const std::string& written);
    // The text as written, or none for a node not read from text.
    const std::optional<std::string>& WrittenText() const { return mWritten; }
    void SetValue(bool value)
    {
        mValue = value;
        mWritten.reset();
    }
    CSettingsObjectPtr DeepCopy() const override;

    std::string GetStringValue() const override { return mValue ? "true" : "false"; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsBoolPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsBoolPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);

    // "true"/"false" in any case, else a leading 32-bit number read as
    // strtol does in the C locale (non-zero is true), else the default.
    static bool StringToBool(const std::string& text, bool def);

private:
    std::optional<std::string> mWritten;
};
