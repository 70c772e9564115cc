#pragma once

#include "Common/Foundation/OrvVariant.h"

#include <optional>
#include <source_location>

// What value callbacks of stages and devices do first: make sure the node
// they were handed is the value node they expect before reading it.
//
//   uint16_t CMyFilter::HandleEnabled(COrvGeneric* node_I)
//   {
//       const auto enabled = ExpectedValue<bool>(node_I, "pEnabled");
//       if (!enabled) {
//           return 0;          // the assertion line named "pEnabled"
//       }
//       ...
//   }

// The node as a value node of type T under either thread policy; null, and
// the assertion line naming what was expected, for no node or another type.
template <class T>
COrvVariantBase* ExpectedNode(COrvGeneric* node_I, const char* expected_I,
                              std::source_location where_I = std::source_location::current())
{
    COrvVariantBase* found = dynamic_cast<COrvVariant<T, ThreadPolicyUnsafeAccess>*>(node_I);
    if (found == nullptr) {
        found = dynamic_cast<COrvVariant<T, ThreadPolicySemaphore>*>(node_I);
    }
    if (found == nullptr) {
        ::plat::ReportAssertion(expected_I, where_I.file_name(), static_cast<int>(where_I.line()));
    }
    return found;
}

// The value the node holds, or nothing (after the assertion line) when it is
// no value node of type T.
template <class T>
std::optional<T> ExpectedValue(COrvGeneric* node_I, const char* expected_I,
                               std::source_location where_I = std::source_location::current())
{
    if (auto* unlocked = dynamic_cast<COrvVariant<T, ThreadPolicyUnsafeAccess>*>(node_I)) {
        return unlocked->GetVal();
    }
    if (auto* locked = dynamic_cast<COrvVariant<T, ThreadPolicySemaphore>*>(node_I)) {
        return locked->GetVal();
    }
    ::plat::ReportAssertion(expected_I, where_I.file_name(), static_cast<int>(where_I.line()));
    return std::nullopt;
}

// The value of a node that may or may not be there (read once, quietly):
// nothing for no node or a node of another type.
template <class T>
std::optional<T> PeekValue(COrvObservable* node_I)
{
    if (auto* unlocked = dynamic_cast<COrvVariant<T, ThreadPolicyUnsafeAccess>*>(node_I)) {
        return unlocked->GetVal();
    }
    if (auto* locked = dynamic_cast<COrvVariant<T, ThreadPolicySemaphore>*>(node_I)) {
        return locked->GetVal();
    }
    return std::nullopt;
}
