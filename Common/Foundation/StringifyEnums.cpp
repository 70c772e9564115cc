#include "Common/Foundation/StringifyEnums.h"

#include <cstdio>
#include <mutex>
#include <span>
#include <typeinfo>

#include "Common/Commands/AppGestureTypes.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Languages.h"
#include "Common/DerazIrovud/MultiTouchProcessingModes.h"
#include "Common/Filters/TouchRejectionTypes.h"
#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/MappingAreaTypes.h"
#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/RequestStatus.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/TouchState.h"
#include "Common/Foundation/TransducerTypes.h"

namespace {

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

#define ORV_NAME_TABLE(Type, LIST)                                         \
    template <>                                                            \
    std::span<const SEnumNameRow> SEnumNames<Type>::Rows() {               \
        static constexpr SEnumNameRow kRows[] = {LIST(ORV_NAME_ROW)};      \
        return kRows;                                                      \
    }

ORV_NAME_TABLE(EEventIdentifier, ORV_EEVENTIDENTIFIER_LIST)
ORV_NAME_TABLE(unsigned short, ORVSTATUS_CODE_LIST)
ORV_NAME_TABLE(ECommand, ORV_ECOMMAND_LIST)
ORV_NAME_TABLE(EAddressingMode, ORV_EADDRESSINGMODE_LIST)
ORV_NAME_TABLE(ELanguage, ORV_ELANGUAGE_LIST)
ORV_NAME_TABLE(ETabletOrientation, ORV_ETABLETORIENTATION_LIST)
ORV_NAME_TABLE(ECommandType, ORV_ECOMMANDTYPE_LIST)
ORV_NAME_TABLE(EInputAreaType, ORV_EINPUTAREATYPE_LIST)
ORV_NAME_TABLE(EDisplayAreaType, ORV_EDISPLAYAREATYPE_LIST)
ORV_NAME_TABLE(ENotificationID, ORV_ENOTIFICATIONID_LIST)
ORV_NAME_TABLE(EFunctorID, ORV_EFUNCTORID_LIST)
ORV_NAME_TABLE(ETIDStatus, ORV_ETIDSTATUS_LIST)
ORV_NAME_TABLE(ETouchState, ORV_ETOUCHSTATE_LIST)
ORV_NAME_TABLE(_OrvelMTProcessingMode, ORV_MTPROCESSINGMODE_LIST)
ORV_NAME_TABLE(ERegionType, ORV_EREGIONTYPE_LIST)
ORV_NAME_TABLE(ERequestStatus, ORV_EREQUESTSTATUS_LIST)

// Transducer models are never printed on the touch side: an empty table.
template <>
std::span<const SEnumNameRow> SEnumNames<ETransducerType>::Rows() {
    return {};
}

// The per-application gesture enumerations are members of CAppGestureCommand
// by use; their names carry the class and so does their type name.
#define ORV_APPGESTURE_NAME_ROW(name, value) \
    SEnumNameRow{static_cast<int64_t>(name), "CAppGestureCommand::" #name},

#define ORV_APPGESTURE_TABLE(Type, LIST, typeName)                              \
    template <>                                                                 \
    std::span<const SEnumNameRow> SEnumNames<Type>::Rows() {                    \
        static constexpr SEnumNameRow kRows[] = {LIST(ORV_APPGESTURE_NAME_ROW)}; \
        return kRows;                                                           \
    }                                                                           \
    template <>                                                                 \
    const char* SEnumNames<Type>::TypeName() {                                  \
        return typeName;                                                        \
    }

ORV_APPGESTURE_TABLE(EAppGesture, ORV_EAPPGESTURE_LIST, "N18CAppGestureCommand11EAppGestureE")
ORV_APPGESTURE_TABLE(EGestureMethod, ORV_EGESTUREMETHOD_LIST,
                     "N18CAppGestureCommand14EGestureMethodE")

#undef ORV_APPGESTURE_TABLE
#undef ORV_APPGESTURE_NAME_ROW
#undef ORV_NAME_TABLE
#undef ORV_NAME_ROW

}  // namespace

template <typename T>
CStringifyEnums<T>::CStringifyEnums() {
    Init();
}

template <typename T>
CStringifyEnums<T>* CStringifyEnums<T>::GetInstance(bool destroy) {
    // Creation and destruction are serialised so that two first uses on
    // different threads make one table; lookups are not locked.
    static std::mutex sSingleLock;
    static CStringifyEnums* mSingle = nullptr;

    std::lock_guard<std::mutex> lock(sSingleLock);
    if (destroy) {
        delete mSingle;
        mSingle = nullptr;
        return nullptr;
    }
    if (mSingle == nullptr) {
        mSingle = new CStringifyEnums;
    }
    return mSingle;
}

template <typename T>
void CStringifyEnums<T>::Init() {
    for (const SEnumNameRow& row : SEnumNames<T>::Rows()) {
        mStrings[static_cast<Key>(row.value)] = row.name;
    }
}

template <typename T>
uint32_t CStringifyEnums<T>::NumStrings() const {
    return static_cast<uint32_t>(mStrings.size());
}

template <typename T>
std::string CStringifyEnums<T>::GetString(T value, bool makeUpName) {
    const Key key = static_cast<Key>(value);
    std::string name = mStrings[key];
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
    for (const auto& entry : mStrings) {
        std::printf("%s\n", entry.second.c_str());
    }
    std::printf("\n");
}

template <typename T>
const char* CStringifyEnums<T>::TypeName() {
    return SEnumNames<T>::TypeName();
}

template <typename T>
std::string EnumToString(T value, bool makeUpName) {
    return CStringifyEnums<T>::GetInstance(false)->GetString(value, makeUpName);
}

#define ORV_INSTANTIATE(Type)      \
    template class CStringifyEnums<Type>; \
    template std::string EnumToString<Type>(Type, bool);

ORV_INSTANTIATE(EEventIdentifier)
ORV_INSTANTIATE(unsigned short)
ORV_INSTANTIATE(ECommand)
ORV_INSTANTIATE(EAddressingMode)
ORV_INSTANTIATE(ELanguage)
ORV_INSTANTIATE(ETransducerType)
ORV_INSTANTIATE(ETabletOrientation)
ORV_INSTANTIATE(EAppGesture)
ORV_INSTANTIATE(EGestureMethod)
ORV_INSTANTIATE(ECommandType)
ORV_INSTANTIATE(EInputAreaType)
ORV_INSTANTIATE(EDisplayAreaType)
ORV_INSTANTIATE(ENotificationID)
ORV_INSTANTIATE(EFunctorID)
ORV_INSTANTIATE(ETIDStatus)
ORV_INSTANTIATE(ETouchState)
ORV_INSTANTIATE(_OrvelMTProcessingMode)
ORV_INSTANTIATE(ERegionType)
ORV_INSTANTIATE(ERequestStatus)

#undef ORV_INSTANTIATE
