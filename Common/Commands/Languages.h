/*
 * Lists the user-interface languages once, through an X-macro that gives each enumerator a fixed
 * number, so the enum and any other expansion of the same list stay in step.
 */
#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// User-interface languages; LAST_ELANGUAGE is their count.
#define ORV_ELANGUAGE_LIST(X) \
    X(EAmericanEnglish,    0) \
    X(EChineseSimplified,  1) \
    X(EChineseTraditional, 2) \
    X(EEuropeanEnglish,    3) \
    X(EFrench,             4) \
    X(EGerman,             5) \
    X(EJapanese,           6) \
    X(EKorean,             7) \
    X(EItalian,            8) \
    X(ESpanish,            9) \
    X(EPortuguese,         10) \
    X(EBrazilian,          11) \
    X(EDutch,              12) \
    X(ERussian,            13) \
    X(ESwedish,            14) \
    X(EPolish,             15) \
    X(EDanish,             16) \
    X(EFinnish,            17) \
    X(ENorwegian,          18) \
    X(ETurkish,            19) \
    X(ECzech,              20) \
    X(EGreek,              21) \
    X(EHungarian,          22) \
    X(ESlovak,             23) \
    X(LAST_ELANGUAGE,      24)

// Values 0 to 23 are languages. LAST_ELANGUAGE (24) is only their count, and the language table's
// size is checked against it.
enum ELanguage : int32_t {
    ORV_ELANGUAGE_LIST(ORV_ENUMERATOR)
};
