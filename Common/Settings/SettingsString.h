#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <optional>
#include <string>

class CSettingsString;
using CSettingsStringPtr = std::shared_ptr<CSettingsString>;

// A text leaf (UTF-8 by convention).
class CSettingsString final : public TSettingsScalar<CSettingsString, std::string> {
public:
    CSettingsString(PrivateTag tag, std::string value) : TSettingsScalar(tag, std::move(value)) {}

    static std::string GetClassTypeName() { return "string"; }
    static CSettingsStringPtr CastToString(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // A reader that trims the text keeps it also as the file wrote it, and
    // the type of the number element it stands for, when that element's
    // text is no number of its type ("1e400" in a double element).
    static CSettingsStringPtr NewAsWritten(const std::string& written, const std::string& numberElement = {});
    // The text as written: a number is read from it, never from the
    // trimmed value ("  2  " is no number).
    const std::string& WrittenText() const { return mWritten ? *mWritten : mValue; }
    // The number element's type ("integer", "double"); "" for text.
    const std::string& NumberElement() const { return mNumberElement; }
    void SetValue(std::string value)
    {
        mValue = std::move(value);
        mWritten.reset();
        mNumberElement.clear();
    }
    CSettingsObjectPtr DeepCopy() const override;

    std::string GetStringValue() const override { return mValue; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsStringPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsStringPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsStringPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    static CSettingsStringPtr ReadFromJSONNode(const std::string& text, size_t& position);
    std::string CreateJSONNode(int depth) const override;

private:
    // Only when it differs from the value.
    std::optional<std::string> mWritten;
    std::string mNumberElement;
};
