#pragma once

#include "Common/Settings/SettingsScalar.h"

class CSettingsDouble;
using CSettingsDoublePtr = std::shared_ptr<CSettingsDouble>;

// A 64-bit floating-point leaf.
class CSettingsDouble final : public TSettingsScalar<CSettingsDouble, double> {
public:
    CSettingsDouble(PrivateTag tag, double value) : TSettingsScalar(tag, value) {}

    static std::string GetClassTypeName() { return "double"; }
    static CSettingsDoublePtr CastToDouble(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // Fixed notation with six decimals, as "%f" prints it in the C locale
    // (the stored files rely on this form).
    std::string GetStringValue() const override;
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsDoublePtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsDoublePtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsDoublePtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    static CSettingsDoublePtr ReadFromJSONNode(const std::string& text, size_t& position);

    // The number strtod reads from the start of the text in the C locale;
    // the default when there is none or it is out of range.
    static double StringToDouble(const std::string& text, double def);
};
