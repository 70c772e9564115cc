/*
 * Declares the empty leaf, made only through New as a shared pointer. It holds no state, so it
 * copies as a fresh instance, reads as empty text and traces as its type name.
 */
#pragma once

#include "Common/Settings/SettingsObject.h"

class CSettingsNULL;
using CSettingsNULLPtr = std::shared_ptr<CSettingsNULL>;

// An empty value; lookups treat it like an absent entry.
class CSettingsNULL final : public CSettingsObject {
public:
    explicit CSettingsNULL(PrivateTag) {}

    static CSettingsNULLPtr New();
    // GetTypeName returns this too, so ShownEntry's fallback names a null leaf "(null)".
    static std::string GetClassTypeName() { return "null"; }

    CSettingsObjectPtr DeepCopy() const override { return New(); }
    std::string GetTypeName() const override { return GetClassTypeName(); }
    // Empty text, so reading it as text gives nothing.
    std::string GetStringValue() const override { return std::string(); }
    std::string GetTraceString() const override { return GetClassTypeName() + "[]"; }
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    bool IsEqualTo(const CSettingsObjectPtr& other) const override;

    static CSettingsNULLPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);
    static CSettingsNULLPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
};
