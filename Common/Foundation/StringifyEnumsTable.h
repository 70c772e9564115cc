#pragma once

// The machinery behind CStringifyEnums, for the one source file of each
// layer that makes the name tables of that layer's enumerations:
//
//     ORV_NAME_TABLE(ECommandType, ORV_ECOMMANDTYPE_LIST)
//     ORV_NAME_TABLE_INSTANTIATE(ECommandType)
//
// Each table is made in exactly one layer, the one of its enumeration.

#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/StringifyEnums.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <typeinfo>

namespace OrvEnumNames {

struct SEnumNameRow {
    int64_t value;
    const char* name;
};

// Rows of each table in the order they are stored: where a number has two
// names, the later row wins.
template <typename T>
struct SEnumNames {
    static std::span<const SEnumNameRow> Rows();
    static const char* TypeName() { return typeid(T).name(); }
};

// Rows take the value from the enumerator itself, so a table cannot disagree
// with its enumeration.
#define ORV_NAME_ROW(name, value) SEnumNameRow{static_cast<int64_t>(name), #name},

}  // namespace OrvEnumNames

#define ORV_NAME_TABLE(Type, LIST)                                                    \
    template <>                                                                       \
    std::span<const OrvEnumNames::SEnumNameRow> OrvEnumNames::SEnumNames<Type>::Rows() \
    {                                                                                 \
        static constexpr SEnumNameRow kRows[] = {LIST(ORV_NAME_ROW)};                 \
        return kRows;                                                                 \
    }

template <typename T>
CStringifyEnums<T>::CStringifyEnums() {
    Init();
}

template <typename T>
CStringifyEnums<T>* CStringifyEnums<T>::GetInstance(bool destroy) {
    auto& holder = CSingleInstance<CStringifyEnums>::Holder();
    if (destroy) {
        holder.Dispose();
        return nullptr;
    }
    return holder.Get([] { return std::unique_ptr<CStringifyEnums>(new CStringifyEnums); });
}

template <typename T>
void CStringifyEnums<T>::Init() {
    std::lock_guard<std::mutex> lock(mLock);
    for (const OrvEnumNames::SEnumNameRow& row : OrvEnumNames::SEnumNames<T>::Rows()) {
        mStrings[static_cast<Key>(row.value)] = row.name;
    }
}

template <typename T>
uint32_t CStringifyEnums<T>::NumStrings() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<uint32_t>(mStrings.size());
}

template <typename T>
std::string CStringifyEnums<T>::GetString(T value, bool makeUpName) {
    const Key key = static_cast<Key>(value);
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mLock);
        name = mStrings[key];
    }
    if (!name.empty() || !makeUpName) {
        return name;
    }
    name = "_";
    name += TypeName();
    name += "_";
    name += std::to_string(key);
    for (char& c : name) {
        if (c == ' ') {
            c = '_';
        }
    }
    return name;
}

template <typename T>
void CStringifyEnums<T>::Dump() const {
    std::printf("Type: [%s]\n", TypeName());
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& entry : mStrings) {
        std::printf("%s\n", entry.second.c_str());
    }
    std::printf("\n");
}

template <typename T>
const char* CStringifyEnums<T>::TypeName() {
    return OrvEnumNames::SEnumNames<T>::TypeName();
}

template <typename T>
std::string EnumToString(T value, bool makeUpName) {
    return CStringifyEnums<T>::GetInstance(false)->GetString(value, makeUpName);
}

#define ORV_NAME_TABLE_INSTANTIATE(Type)  \
    template class CStringifyEnums<Type>; \
    template std::string EnumToString<Type>(Type, bool);
