#pragma once

// Value nodes whose value is a record: points, regions, calibration quads
// and grids, display records, versions and touch frames. Each writes a
// nested settings map with one key per field and reads it back field by
// field, starting from the current value, so that a missing or unreadable
// key leaves its field alone. Record nodes use ThreadPolicySemaphore.

#include "Common/Foundation/OrvVariant.h"

#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/TouchState.h"
#include "Common/Settings/SettingsMap.h"

#include <cstdint>
#include <memory>
#include <string>

// A touch state that takes effect after a delay; it has a settings form but
// no node holds it.
struct SQueuedState {
    double delay = 0.0;
    ETouchState state = eNone;
};

namespace OrvVariantDetail {

// True when a grid of rows x cols points fits in count points; the product
// is never formed, so no grid size read from a file can overflow it.
constexpr bool GridFits(uint64_t rows_I, uint64_t cols_I, uint64_t count_I)
{
    return rows_I == 0 || cols_I == 0 || (rows_I <= count_I && cols_I <= count_I / rows_I);
}

} // namespace OrvVariantDetail

// What every record shares: its entry is the map that ToSettingsMap makes.
template <class T>
struct OrvVariantRecordTraits : OrvVariantTraitsDefaults<T> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, const T& value_I)
    {
        map_IO.SetKeyAndObject(key_I, OrvVariantTraits<T>::ToSettingsMap(value_I));
    }
};

template <>
struct OrvVariantTraits<SPoint> : OrvVariantRecordTraits<SPoint> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SPoint& value_I);
    static SPoint ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SPoint& current_I);
};

// Compared exactly: any difference, a NaN included, is a modification.
template <>
struct OrvVariantTraits<SDoublePoint> : OrvVariantRecordTraits<SDoublePoint> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SDoublePoint& value_I);
    // The entry may also be the point's text form "{x, y}".
    static SDoublePoint ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SDoublePoint& current_I);
    static bool Modified(const SDoublePoint& value_I, const SDoublePoint& default_I)
    {
        return value_I.x != default_I.x || value_I.y != default_I.y;
    }
};

// The display's label is neither written, read nor compared.
template <>
struct OrvVariantTraits<SDisplayInfo> : OrvVariantRecordTraits<SDisplayInfo> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SDisplayInfo& value_I);
    static SDisplayInfo ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SDisplayInfo& current_I);
    static bool Modified(const SDisplayInfo& value_I, const SDisplayInfo& default_I)
    {
        return value_I.displayPath != default_I.displayPath || value_I.isPrimary != default_I.isPrimary ||
               value_I.displayType != default_I.displayType || value_I.displayOrient != default_I.displayOrient ||
               !(value_I.displayRect == default_I.displayRect);
    }
};

template <>
struct OrvVariantTraits<SMappingQuad> : OrvVariantRecordTraits<SMappingQuad> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SMappingQuad& value_I);
    static SMappingQuad ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SMappingQuad& current_I);
};

// A grid is always written: it counts as modified whatever its default.
template <>
struct OrvVariantTraits<SMultiCal> : OrvVariantRecordTraits<SMultiCal> {
    // Writes only the grid points the record holds.
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SMultiCal& value_I);
    // The "offset" items give the points in array order; their largest "row"
    // and "col" size the grid. No items: nothing is read, margins included.
    static SMultiCal ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SMultiCal& current_I);
    static bool Modified(const SMultiCal&, const SMultiCal&) { return true; }
};

template <>
struct OrvVariantTraits<SQueuedState> : OrvVariantRecordTraits<SQueuedState> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SQueuedState& value_I);
    static SQueuedState ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SQueuedState& current_I);
    static bool Modified(const SQueuedState&, const SQueuedState&) { return true; }
};

template <>
struct OrvVariantTraits<SRegion> : OrvVariantRecordTraits<SRegion> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const SRegion& value_I);
    static SRegion ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SRegion& current_I);
};

// The driver's version is what it is: never a user's modification.
template <>
struct OrvVariantTraits<FileVersion> : OrvVariantRecordTraits<FileVersion> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const FileVersion& value_I);
    static FileVersion ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const FileVersion& current_I);
    static bool Modified(const FileVersion&, const FileVersion&) { return false; }
};

// Of a frame only the fingers' state, position and pressure are written.
// Reading builds a new frame; it never starts from the current one.
template <>
struct OrvVariantTraits<TouchData> : OrvVariantRecordTraits<TouchData> {
    static std::shared_ptr<CSettingsMap> ToSettingsMap(const TouchData& value_I);
    static TouchData ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const TouchData& current_I);
    static bool Modified(const TouchData&, const TouchData&) { return false; }
};

// Records that own storage are handed over only inside the process; the
// fixed records travel as their byte image.
static_assert(OrvVariantTraits<SDisplayInfo>::kInProcessOnly);
static_assert(OrvVariantTraits<SMultiCal>::kInProcessOnly);
static_assert(OrvVariantTraits<TouchData>::kInProcessOnly);
static_assert(!OrvVariantTraits<SPoint>::kInProcessOnly && sizeof(SPoint) == 8);
static_assert(!OrvVariantTraits<SRegion>::kInProcessOnly && sizeof(SRegion) == 16);
static_assert(!OrvVariantTraits<SMappingQuad>::kInProcessOnly && sizeof(SMappingQuad) == 32);
static_assert(!OrvVariantTraits<FileVersion>::kInProcessOnly && sizeof(FileVersion) == 5);
