#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

// Name table of one enumeration (or of the 16-bit status codes), so that
// diagnostics can print values by name. One table per type, made on first
// use. Tables exist for EEventIdentifier, the status codes (unsigned short)
// and the enumerations listed in StringifyEnums.cpp and in the name-table
// source of each upper layer (see StringifyEnumsTable.h); there is no lookup
// from name to value. Lookups may come from any thread.
template <typename T>
class CStringifyEnums {
public:
    // Enumerations are ordered and printed as signed 32-bit numbers, the
    // status codes as their unsigned 16-bit value.
    using Key = std::conditional_t<std::is_enum_v<T>, int32_t, T>;

    // destroy false: the table, made first when there is none.
    // destroy true: deletes the table if there is one; returns null. Only
    // when no other thread can be using it.
    static CStringifyEnums* GetInstance(bool destroy);

    // Fills the table with the names of T.
    void Init();

    uint32_t NumStrings() const;

    // The name of value. A value without a name gets an empty entry (so it
    // shows in Dump), and the result is "" or, with makeUpName, a name made
    // of the type and the number, e.g. "_11ETouchState_3".
    std::string GetString(T value, bool makeUpName);

    // Prints "Type: [name]", every entry's name in order of value, and an
    // empty line to standard output.
    void Dump() const;

    // The type's name as run-time type information spells it.
    static const char* TypeName();

    CStringifyEnums(const CStringifyEnums&) = delete;
    CStringifyEnums& operator=(const CStringifyEnums&) = delete;

    ~CStringifyEnums() = default;

private:
    CStringifyEnums();

    // Lookups of unnamed values add entries, so every use holds the lock.
    mutable std::mutex mLock;
    std::map<Key, std::string> mStrings;
};

// Name of value through the type's table, made on first use.
template <typename T>
std::string EnumToString(T value, bool makeUpName);
