#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <optional>
#include <string>

class CSettingsDouble;
using CSettingsDoublePtr = std::shared_ptr<CSettingsDouble>;

// A 64-bit floating-point leaf.
class CSettingsDouble final : public TSettingsScalar<CSettingsDouble, double> {
public:
    CSettingsDouble(PrivateTag tag, double value) : TSettingsScalar(tag, value) {}

    static std::string GetClassTypeName() { return "double"; }
    static CSettingsDoublePtr CastToDouble(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // A node read from text keeps that text as the file wrote it: the value
    // is the nearest double, while a setting judges the text itself (a whole
    // number past 53 bits is not the double it rounds to).
    static CSettingsDoublePtr NewAsWritten(double value, const std::string& written);
    // The text as written, or none for a node not read from text.
    const std::optional<std::string>& WrittenText() const { return mWritten; }
    void SetValue(double value)
    {
        mValue = value;
        mWritten.reset();
    }
    CSettingsObjectPtr DeepCopy() const override;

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

private:
    std::optional<std::string> mWritten;
};
