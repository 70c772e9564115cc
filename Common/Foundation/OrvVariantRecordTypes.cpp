/*
 * Converts record values to and from nested settings maps. Each ToSettingsMap builds a fresh map
 * with one key per field, and each ReadEntry looks up the map under the given key and rebuilds the
 * record field by field, using the current value as the fallback for anything absent. Scalar
 * fields go through Put and Field, which defer to the field type's own traits, so nested fields
 * follow the same rules as top-level values. A point is written either as its own nested map or,
 * inside a larger record, as two flat keys. Grids and touch frames store their items as settings
 * arrays of small maps.
 */
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Settings/SettingsArray.h"

#include <algorithm>

namespace {

// One field into a record's map, by the scalar rule of its type: 32-bit
// signed fields sign-extended, unsigned ones and enumerations by their own
// signedness.
template <class T>
void Put(CSettingsMap& map_IO, const std::string& key_I, const T& value_I)
{
    // Dispatches on T: for a record type this nests a further map through
    // OrvVariantRecordTraits::WriteEntry rather than writing a scalar.
    OrvVariantTraits<T>::WriteEntry(map_IO, key_I, value_I);
}

// One field back: a string entry is parsed, an entry of the field's own
// class is taken, anything else keeps the current value.
template <class T>
T Field(const CSettingsMap& map_I, const std::string& key_I, const T& current_I)
{
    // Each field's fallback is its own current value, so a partial map changes only the fields it
    // names.
    return OrvVariantTraits<T>::ReadEntry(map_I, key_I, current_I);
}

// Writes the point flat, as two entries under caller-chosen keys in the same map. Put of an SPoint
// would instead nest a map.
void PutPoint(CSettingsMap& map_IO, const std::string& xKey_I, const std::string& yKey_I, const SPoint& point_I)
{
    Put(map_IO, xKey_I, point_I.x);
    Put(map_IO, yKey_I, point_I.y);
}

SPoint PointField(const CSettingsMap& map_I, const std::string& xKey_I, const std::string& yKey_I,
                  const SPoint& current_I)
{
    // Each coordinate falls back on its own: a map with only the x key keeps the current y.
    return SPoint(Field(map_I, xKey_I, current_I.x), Field(map_I, yKey_I, current_I.y));
}

} // namespace

// ---- SPoint -----------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SPoint>::ToSettingsMap(const SPoint& value_I)
{
    auto map = CSettingsMap::New();
    // Uses the flat form under "x" and "y" inside the new map, which is the layout ReadEntry below
    // expects to find nested under its key.
    PutPoint(*map, "x", "y", value_I);
    return map;
}

SPoint OrvVariantTraits<SPoint>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const SPoint& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    // When no map is found under the key, the current point is returned unchanged.
    return map ? PointField(*map, "x", "y", current_I) : current_I;
}

// ---- SDoublePoint -------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SDoublePoint>::ToSettingsMap(const SDoublePoint& value_I)
{
    auto map = CSettingsMap::New();
    // Coordinates are stored as doubles directly, not through Put, matching the
    // DoubleForKeyWithDefault reads below.
    map->SetKeyAndDouble("x", value_I.x);
    map->SetKeyAndDouble("y", value_I.y);
    return map;
}

SDoublePoint OrvVariantTraits<SDoublePoint>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                       const SDoublePoint& current_I)
{
    if (OrvVariantDetail::IsStringEntry(map_I, key_I)) {
        // The default handed to the lookup is the current point's own text form, and the parse
        // also falls back to the current point.
        const std::string text = map_I.StringForKeyWithDefault(key_I, MathUtilities::StringFromDoublePoint(current_I));
        return MathUtilities::DoublePointFromString(text, current_I);
    }
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // Coordinates are doubles only; text under "x" or "y" is not parsed.
    return SDoublePoint(map->DoubleForKeyWithDefault("x", current_I.x), map->DoubleForKeyWithDefault("y", current_I.y));
}

// ---- SDisplayInfo -------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SDisplayInfo>::ToSettingsMap(const SDisplayInfo& value_I)
{
    auto map = CSettingsMap::New();
    // An empty path is left out. On reading, StringForKeyWithDefault then keeps whatever path the
    // current value has.
    if (!value_I.displayPath.empty()) {
        map->SetKeyAndString("displayPath", value_I.displayPath);
    }
    map->SetKeyAndBool("isPrimary", value_I.isPrimary);
    Put(*map, "displayType", value_I.displayType);
    Put(*map, "displayOrient", value_I.displayOrient);
    const SRect& rect = value_I.displayRect;
    // The rectangle is stored as left, top, width and height; ReadEntry reads these four keys back
    // in the same sense.
    Put(*map, "xOrigin", int32_t{rect.Left()});
    Put(*map, "yOrigin", int32_t{rect.Top()});
    Put(*map, "xExtent", int32_t{rect.Width()});
    Put(*map, "yExtent", int32_t{rect.Height()});
    return map;
}

SDisplayInfo OrvVariantTraits<SDisplayInfo>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                       const SDisplayInfo& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // Starting from a copy of the current value keeps the fields this function does not read, such
    // as the label.
    SDisplayInfo result = current_I;
    result.displayPath = map->StringForKeyWithDefault("displayPath", current_I.displayPath);
    result.isPrimary = Field(*map, "isPrimary", current_I.isPrimary);
    result.displayType = Field(*map, "displayType", current_I.displayType);
    result.displayOrient = Field(*map, "displayOrient", current_I.displayOrient);
    // The rectangle is rebuilt from its four numbers, with edge value 0.
    // The origins are its left and top edges: a negative extent, as a
    // damaged file may give, reaches back from the origin, so that the
    // rectangle is written back as it was read.
    const SRect& rect = current_I.displayRect;
    const int32_t left = Field(*map, "xOrigin", int32_t{rect.Left()});
    const int32_t top = Field(*map, "yOrigin", int32_t{rect.Top()});
    const int32_t width = Field(*map, "xExtent", int32_t{rect.Width()});
    const int32_t height = Field(*map, "yExtent", int32_t{rect.Height()});
    // Computed in 64 bits so the subtraction itself cannot overflow before SRect::Wrap takes it.
    // Example: xOrigin 100 with xExtent -30 gives origin x 100 - (-30) = 130; with xExtent 40, min
    // gives 0 and origin x stays 100.
    const SPoint origin(SRect::Wrap(int64_t{left} - std::min(width, 0)),
                        SRect::Wrap(int64_t{top} - std::min(height, 0)));
    result.displayRect = SRect(origin, width, height, 0);
    return result;
}

// ---- SMappingQuad -------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SMappingQuad>::ToSettingsMap(const SMappingQuad& value_I)
{
    auto map = CSettingsMap::New();
    PutPoint(*map, "ulX", "ulY", value_I.upperLeft);
    PutPoint(*map, "urX", "urY", value_I.upperRight);
    PutPoint(*map, "llX", "llY", value_I.lowerLeft);
    PutPoint(*map, "lrX", "lrY", value_I.lowerRight);
    return map;
}

SMappingQuad OrvVariantTraits<SMappingQuad>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                       const SMappingQuad& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // A default-constructed record is safe here because all four corners are assigned below, each
    // falling back to the matching corner of the current value.
    SMappingQuad result;
    result.upperLeft = PointField(*map, "ulX", "ulY", current_I.upperLeft);
    result.upperRight = PointField(*map, "urX", "urY", current_I.upperRight);
    result.lowerLeft = PointField(*map, "llX", "llY", current_I.lowerLeft);
    result.lowerRight = PointField(*map, "lrX", "lrY", current_I.lowerRight);
    return result;
}

// ---- SMultiCal ----------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SMultiCal>::ToSettingsMap(const SMultiCal& value_I)
{
    auto map = CSettingsMap::New();
    Put(*map, "marginTop", value_I.marginTop);
    Put(*map, "marginBottom", value_I.marginBottom);
    Put(*map, "marginLeft", value_I.marginLeft);
    Put(*map, "marginRight", value_I.marginRight);

    // A grid read from a file may claim more points than it brought; only
    // the points that exist are written, without a word: the file's fault.
    const uint64_t count = value_I.data.size();
    // Example: rows 3, cols 4 with 10 points fails GridFits, because 4 > 10 / 3, so all 10 points
    // are written. With 12 or more points, exactly 12 are written. When the grid fits but rows or
    // cols is 0, nothing is written, so the division by cols below only runs when cols is nonzero.
    const bool fits = OrvVariantDetail::GridFits(value_I.rows, value_I.cols, count);
    const uint64_t written = fits ? value_I.rows * value_I.cols : count;

    auto offsets = CSettingsArray::New();
    for (uint64_t i = 0; i < written; ++i) {
        const SPoint& point = value_I.data[i];
        auto item = CSettingsMap::New();
        // Row and column come from the index. With cols 4, index 5 is written as row 1, col 1.
        item->SetKeyAndInteger("row", static_cast<int64_t>(i / value_I.cols));
        item->SetKeyAndInteger("col", static_cast<int64_t>(i % value_I.cols));
        PutPoint(*item, "x", "y", point);
        offsets->AddObject(item);
    }
    map->SetKeyAndObject("offset", offsets);
    return map;
}

SMultiCal OrvVariantTraits<SMultiCal>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                 const SMultiCal& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // A missing "offset" entry becomes an empty array, so it takes the count-zero return below.
    const auto offsets = map->ObjectForKeyWithDefault<CSettingsArray>("offset", CSettingsArray::New());
    const size_t count = offsets->ObjectCount();
    if (count == 0) {
        // Returning here skips the margins too, so a record without points changes nothing.
        return current_I;
    }

    SMultiCal result = current_I;
    result.marginTop = Field(*map, "marginTop", current_I.marginTop);
    result.marginLeft = Field(*map, "marginLeft", current_I.marginLeft);
    result.marginRight = Field(*map, "marginRight", current_I.marginRight);
    result.marginBottom = Field(*map, "marginBottom", current_I.marginBottom);

    // Points are placed by their position in the array; "row" and "col"
    // only size the grid.
    result.data.resize(count);
    // One shared empty map stands in for any item that is not a map. Such an item counts as row 0,
    // col 0 and keeps that index's point.
    const auto noItem = CSettingsMap::New();
    uint32_t lastRow = 0;
    uint32_t lastCol = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto item = offsets->ObjectForIndexWithDefault<CSettingsMap>(i, noItem);
        lastRow = std::max(lastRow, item->IntegerForKeyWithDefault<uint32_t>("row", 0u));
        lastCol = std::max(lastCol, item->IntegerForKeyWithDefault<uint32_t>("col", 0u));
        // After the resize, indices within the old size still hold the current points, so an item
        // lacking "x" or "y" keeps that coordinate; new indices start from a default point.
        SPoint& point = result.data[i];
        point = SPoint(item->IntegerForKeyWithDefault<int32_t>("x", point.x),
                       item->IntegerForKeyWithDefault<int32_t>("y", point.y));
    }
    // Example: items whose largest row is 2 and largest col is 3 give a 3 x 4 grid, whatever their
    // count. A mismatch with the number of points is handled by GridFits when written.
    result.rows = static_cast<uint32_t>(lastRow + 1u);
    result.cols = static_cast<uint32_t>(lastCol + 1u);
    return result;
}

// ---- SQueuedState -------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SQueuedState>::ToSettingsMap(const SQueuedState& value_I)
{
    auto map = CSettingsMap::New();
    Put(*map, "state", value_I.state);
    // The delay is written as a double directly and read back through Field with its double
    // traits.
    map->SetKeyAndDouble("delay", value_I.delay);
    return map;
}

SQueuedState OrvVariantTraits<SQueuedState>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                       const SQueuedState& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // Both fields are assigned below, each falling back on the current value's field.
    SQueuedState result;
    result.state = Field(*map, "state", current_I.state);
    result.delay = Field(*map, "delay", current_I.delay);
    return result;
}

// ---- SRegion ------------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<SRegion>::ToSettingsMap(const SRegion& value_I)
{
    auto map = CSettingsMap::New();
    Put(*map, "left", value_I.left);
    Put(*map, "top", value_I.top);
    Put(*map, "right", value_I.right);
    Put(*map, "bottom", value_I.bottom);
    return map;
}

SRegion OrvVariantTraits<SRegion>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                             const SRegion& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    return SRegion(Field(*map, "left", current_I.left), Field(*map, "top", current_I.top),
                   Field(*map, "right", current_I.right), Field(*map, "bottom", current_I.bottom));
}

// ---- FileVersion --------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<FileVersion>::ToSettingsMap(const FileVersion& value_I)
{
    auto map = CSettingsMap::New();
    // Each part goes through Put with the type its accessor returns, so each is written by that
    // type's scalar rule.
    Put(*map, "major", value_I.Major());
    Put(*map, "minor", value_I.Minor());
    Put(*map, "variation", value_I.Variation());
    Put(*map, "release", value_I.Release());
    Put(*map, "build", value_I.Build());
    return map;
}

FileVersion OrvVariantTraits<FileVersion>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                     const FileVersion& current_I)
{
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!map) {
        return current_I;
    }
    // The constructor takes the parts in the order they are written: major, minor, variation,
    // release, build.
    return FileVersion(Field(*map, "major", current_I.Major()), Field(*map, "minor", current_I.Minor()),
                       Field(*map, "variation", current_I.Variation()), Field(*map, "release", current_I.Release()),
                       Field(*map, "build", current_I.Build()));
}

// ---- TouchData ----------------------------------------------------------------------

std::shared_ptr<CSettingsMap> OrvVariantTraits<TouchData>::ToSettingsMap(const TouchData& value_I)
{
    auto fingers = CSettingsArray::New();
    // One array item per finger the frame holds, in finger order.
    for (uint32_t i = 0; i < value_I.numFingers(); ++i) {
        const Finger& finger = value_I.finger(i);
        auto item = CSettingsMap::New();
        Put(*item, "state", finger.State());
        PutPoint(*item, "x", "y", finger.Position());
        Put(*item, "z", finger.Pressure());
        fingers->AddObject(item);
    }
    auto map = CSettingsMap::New();
    map->SetKeyAndObject("fingers", fingers);
    return map;
}

TouchData OrvVariantTraits<TouchData>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                 const TouchData&)
{
    // The current frame is ignored. A missing map or a missing "fingers" array yields an empty
    // frame.
    TouchData result;
    const auto map = map_I.ObjectForKey<CSettingsMap>(key_I);
    const auto fingers = map ? map->ObjectForKey<CSettingsArray>("fingers") : nullptr;
    if (!fingers) {
        return result;
    }
    // One finger for all items: what an item leaves out, it keeps from the
    // item before.
    Finger finger;
    for (size_t i = 0; i < fingers->ObjectCount(); ++i) {
        const auto item = fingers->ObjectForIndex<CSettingsMap>(i);
        if (!item) {
            // An item that is not a map adds no finger, so the frame may hold fewer fingers than
            // the array has items.
            continue;
        }
        finger.SetState(Field(*item, "state", finger.State()));
        finger.SetPosition(PointField(*item, "x", "y", finger.Position()));
        finger.SetPressure(Field(*item, "z", finger.Pressure()));
        // The finger is added as it stands after this item, and then carries its fields on to the
        // next item.
        result.addFinger(finger);
    }
    return result;
}
