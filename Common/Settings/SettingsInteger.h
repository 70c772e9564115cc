#pragma once

#include "Common/Settings/SettingsScalar.h"

#include <cstdint>

class CSettingsInteger;
using CSettingsIntegerPtr = std::shared_ptr<CSettingsInteger>;

// A signed 64-bit integer leaf.
class CSettingsInteger final : public TSettingsScalar<CSettingsInteger, int64_t> {
public:
    CSettingsInteger(PrivateTag tag, int64_t value) : TSettingsScalar(tag, value) {}

    static std::string GetClassTypeName() { return "integer"; }
    static CSettingsIntegerPtr CastToInteger(const CSettingsObjectPtr& node) { return CastByTag(node); }

    // Decimal, with a leading "-" when negative.
    std::string GetStringValue() const override;
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    static CSettingsIntegerPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsIntegerPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    static CSettingsIntegerPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    static CSettingsIntegerPtr ReadFromJSONNode(const std::string& text, size_t& position);

    // Not empty, only "-0123456789", at most one "-" and that one first.
    static bool IsInteger(const std::string& text);
    // Base 10 in the C locale; the default for text IsInteger refuses, a
    // lone "-", or a value out of range.
    static int64_t StringToInteger(const std::string& text, int64_t def);
};
