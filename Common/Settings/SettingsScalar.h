#pragma once

#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/SettingsObject.h"

#include <memory>
#include <string>
#include <utility>

// What the leaf classes share: one value, made by New, changed in place by
// SetValue (every tree that shares the node sees the change). This is no
// node class of its own; each leaf is a distinct class and never taken for
// another, even where two hold the same kind of value.
template <class Derived, class V>
class TSettingsScalar : public CSettingsObject {
public:
    using ValueType = V;

    static std::shared_ptr<Derived> New(V value = V())
    {
        return std::make_shared<Derived>(PrivateTag{}, std::move(value));
    }

    V GetValue() const { return mValue; }
    void SetValue(V value) { mValue = std::move(value); }

    CSettingsObjectPtr DeepCopy() const override { return New(mValue); }
    std::string GetTypeName() const override { return Derived::GetClassTypeName(); }
    std::string GetTraceString() const override { return GetTypeName() + "[" + GetStringValue() + "]"; }
    bool IsEqualTo(const CSettingsObjectPtr& other) const override
    {
        // Exactly this class; doubles compare as IEEE numbers (NaN equals nothing).
        const auto* same = dynamic_cast<const Derived*>(other.get());
        return same != nullptr && same->mValue == mValue;
    }

protected:
    TSettingsScalar(PrivateTag, V value) : mValue(std::move(value)) {}

    // The node as Derived when its tag is Derived's, else empty.
    static std::shared_ptr<Derived> CastByTag(const CSettingsObjectPtr& node)
    {
        if (!node || node->GetTypeName() != Derived::GetClassTypeName()) {
            return nullptr;
        }
        return std::dynamic_pointer_cast<Derived>(node);
    }

    // Reads an item of this class: the identifier, then the value through
    // decode; empty when the identifier is another class's.
    template <class Decode>
    static std::shared_ptr<Derived> ReadItem(const std::vector<unsigned char>& data, size_t& position,
                                             const ASN1Coding::Identifier& identifier, Decode decode)
    {
        if (!ASN1Coding::ConsumeIdentifier(data, position, identifier)) {
            return nullptr;
        }
        return New(static_cast<V>(decode(data, position)));
    }

    V mValue;
};
