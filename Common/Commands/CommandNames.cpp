/*
 * Builds the tables that map enumeration values to enumerator names for command types, languages
 * and the two per-application gesture enumerations, then instantiates all four. Command types and
 * languages use the shared ORV_NAME_TABLE macro. The gesture tables are written out here so that
 * each row's name carries the "CAppGestureCommand::" prefix and each table returns a fixed
 * type-name string.
 */
#include "Common/Foundation/StringifyEnumsTable.h"

#include "Common/Commands/AppGestureTypes.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Languages.h"

// The table is expanded from the same list that declares the enumeration, so a row added to the
// list gets its name with no further edit.
ORV_NAME_TABLE(ECommandType, ORV_ECOMMANDTYPE_LIST)
ORV_NAME_TABLE(ELanguage, ORV_ELANGUAGE_LIST)

// The per-application gesture enumerations are members of CAppGestureCommand
// by use; their names carry the class and so does their type name.
#define ORV_APPGESTURE_NAME_ROW(name, value) \
    OrvEnumNames::SEnumNameRow{static_cast<int64_t>(name), "CAppGestureCommand::" #name},

#define ORV_APPGESTURE_TABLE(Type, LIST, typeName)                              \
    template <>                                                                 \
    std::span<const OrvEnumNames::SEnumNameRow> OrvEnumNames::SEnumNames<Type>::Rows() {                  \
        static constexpr SEnumNameRow kRows[] = {LIST(ORV_APPGESTURE_NAME_ROW)}; \
        return kRows;                                                           \
    }                                                                           \
    template <>                                                                 \
    const char* OrvEnumNames::SEnumNames<Type>::TypeName() {                                  \
        return typeName;                                                        \
    }

ORV_APPGESTURE_TABLE(EAppGesture, ORV_EAPPGESTURE_LIST, "N18CAppGestureCommand11EAppGestureE")
ORV_APPGESTURE_TABLE(EGestureMethod, ORV_EGESTUREMETHOD_LIST,
                     "N18CAppGestureCommand14EGestureMethodE")

#undef ORV_APPGESTURE_TABLE
#undef ORV_APPGESTURE_NAME_ROW

ORV_NAME_TABLE_INSTANTIATE(ECommandType)
ORV_NAME_TABLE_INSTANTIATE(ELanguage)
ORV_NAME_TABLE_INSTANTIATE(EAppGesture)
ORV_NAME_TABLE_INSTANTIATE(EGestureMethod)
