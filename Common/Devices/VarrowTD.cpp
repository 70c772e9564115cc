/*
 * Turns raw sensor reports into TouchData frames. CCompositeImageDecoder reads the first
 * little-endian word of each report and sends it to the report-7 parser, the canned-report decoder
 * or the report-5 parser. It keeps the last frame so that contacts which vanish are sent on as
 * lifted, a ring of cleared bitmap buffers for the images, and two timestamps for the frame
 * duration. CVarrowTD owns one decoder, routes its canned pen and tilt hooks to its own handlers,
 * sizes it from the composite interface in Start, and forwards every report to it. Until Start has
 * run there are no buffers, and the report-5 and report-7 parsers return false.
 */
#include "Common/Devices/VarrowTD.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Driver/CompositeInterface.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <span>
#include <utility>

namespace {

// Reads a little-endian 16-bit value, so bytes 0x34, 0x12 give 0x1234. The caller must make sure
// both bytes exist.
uint16_t Word(const std::vector<uint8_t>& bytes_I, size_t at_I)
{
    return static_cast<uint16_t>(bytes_I[at_I] | (bytes_I[at_I + 1] << 8));
}

// Joins two little-endian words with the low word first, so four bytes must exist from at_I.
uint32_t Long(const std::vector<uint8_t>& bytes_I, size_t at_I)
{
    return Word(bytes_I, at_I) | (static_cast<uint32_t>(Word(bytes_I, at_I + 2)) << 16);
}

bool HasID(const TouchData& frame_I, uint32_t id_I)
{
    return frame_I.GetFingerByID(id_I) != nullptr;
}

// A sensor that names one contact twice would give later stages two
// contacts with one identity: the first record of an ID is kept.
void DropRepeatedIDs(TouchData& frame_IO)
{
    // Walks from the last record down to index 1 and compares each with the records before it. A
    // later duplicate is marked kNoID, so the earliest record of an ID survives. For IDs [3,5,3],
    // index 2 matches index 0 and is marked.
    bool repeated = false;
    for (uint32_t i = frame_IO.numFingers(); i-- > 1;) {
        for (uint32_t j = 0; j < i; ++j) {
            if (frame_IO.finger(j).ID() == frame_IO.finger(i).ID()) {
                frame_IO.finger(i).SetID(Finger::kNoID);
                repeated = true;
                break;
            }
        }
    }
    // Removes one marked record per scan and rescans from the start, because removeFinger shifts
    // the indices after it.
    while (repeated) {
        repeated = false;
        for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
            if (frame_IO.finger(i).ID() == Finger::kNoID) {
                frame_IO.removeFinger(i);
                repeated = true;
                break;
            }
        }
    }
}

template <class T>
using Value = COrvVariant<T, ThreadPolicyUnsafeAccess>;

} // namespace

// ---- Decoder -----------------------------------------------------------------------------

CCompositeImageDecoder::CCompositeImageDecoder(SHooks hooks_I) : mHooks(std::move(hooks_I))
{
    // Reserves room for kBlobsSupported contacts in the last frame.
    mLastFrame.reserve(CVarrowTD::kBlobsSupported, 0, 0);
}

void CCompositeImageDecoder::Start(uint16_t rows_I, uint16_t columns_I, uint16_t pitch_I, uint16_t maxReportSize_I)
{
    // No grid is allowed (a sensor without images): reports then carry none.
    mPitch = pitch_I;
    mMaxReportSize = maxReportSize_I;
    // The buffers are kept only when they already exist and the rows and columns are unchanged. A
    // change of pitch alone keeps them.
    const bool sameGrid = !mBitmapBuffers.empty() && rows_I == mRows && columns_I == mColumns;
    mRows = rows_I;
    mColumns = columns_I;
    mRecords.SetGeometry(mRows, mColumns, mPitch);
    if (!sameGrid) {
        // Old buffers are moved to mRetiredBuffers rather than freed, so the raw pointers that
        // AttachBitmap gave to earlier frames keep their memory.
        for (auto& buffer : mBitmapBuffers) {
            mRetiredBuffers.push_back(std::move(buffer));
        }
        mBitmapBuffers.clear();
        mCells = size_t{mRows} * mColumns;
        for (size_t i = 0; i < kBitmapBuffers; ++i) {
            // Each buffer holds mCells + 1 entries, so a 0×0 grid still gets one cell.
            mBitmapBuffers.push_back(std::make_unique<uint16_t[]>(mCells + 1));
        }
        ORV_ASSERT_TEXT(mBitmapBuffers.size() == kBitmapBuffers, "mBitmapBuffers.size() == BITMAPVECTORSIZE");
    }
    mCurrentBitmap = 0;
}

const uint16_t* CCompositeImageDecoder::Bitmap(size_t index_I) const
{
    return index_I < mBitmapBuffers.size() ? mBitmapBuffers[index_I].get() : nullptr;
}

// Clears the current buffer, including its extra cell. When advance_I is set, the index steps
// through the ring and wraps to 0 after the last buffer, so the next take gets a different buffer.
uint16_t* CCompositeImageDecoder::TakeBitmap(bool advance_I)
{
    uint16_t* image = mBitmapBuffers[mCurrentBitmap].get();
    std::fill(image, image + mCells + 1, uint16_t{0});
    if (advance_I) {
        mCurrentBitmap = (mCurrentBitmap + 1) % mBitmapBuffers.size();
    }
    return image;
}

void CCompositeImageDecoder::AttachBitmap(TouchData& frame_IO, uint16_t* image_I) const
{
    frame_IO.SetBitmapData(mRows, mColumns, mPitch, image_I);
}

// After this, no earlier contact will be sent as lifted, and report 5 starts again with the
// default duration.
void CCompositeImageDecoder::ForgetContacts()
{
    mLastFrame.reset();
    mRecords.ClearHistory();
    mReportState = 0;
}

bool CCompositeImageDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // A report shorter than two bytes reads as kind 0 and goes to the report-5 parser, which
    // rejects it by its size.
    const uint16_t kind = report_I.size() >= 2 ? Word(report_I, 0) : uint16_t{0};
    if (kind == kReport7) {
        return ConvertRepID7ToTouchData(report_I, frame_O);
    }
    if (kind == CompositeRecords::kCannedMarker) {
        return ConvertCannedDataToTouchData(report_I, frame_O);
    }
    return ConvertRepID5ToTouchData(report_I, frame_O);
}

// Each run is a 4-byte header (start cell, then count) followed by count little-endian cell
// values. A kRunRecord byte right after a run chains another run. The size checks use <=, so at
// least one byte must follow each run, and that byte is read to decide whether another run
// follows.
bool CCompositeImageDecoder::ReadRuns(const std::vector<uint8_t>& report_I, size_t& at_IO, uint16_t* image_I)
{
    const size_t n = report_I.size();
    while (true) {
        if (n <= at_IO + 4) {
            SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            return false;
        }
        const size_t start = Word(report_I, at_IO);
        const size_t count = Word(report_I, at_IO + 2);
        // Without cells there is no image to place a run in.
        if (mCells != 0) {
            // Stores the run as a one-row rectangle at its start cell. With 40 columns, start 85
            // gives column 5, row 2.
            mRuns.push_back(SRect(SPoint(static_cast<int32_t>(start % mColumns), static_cast<int32_t>(start / mColumns)),
                                  static_cast<int32_t>(count), 1, 0));
        }
        if (n <= at_IO + 4 + 2 * count) {
            SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            return false;
        }
        if (mCells != 0) {
            // A run that overflows the grid fails the whole report. A zero-length run starting
            // exactly at mCells passes this check, is reported below, and the parse goes on.
            if (start + count > mCells) {
                SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
                return false;
            }
            if (start >= mCells) {
                SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            } else {
                for (size_t i = 0; i < count; ++i) {
                    image_I[start + i] = Word(report_I, at_IO + 4 + 2 * i);
                }
            }
        }
        // For at 10 and count 3, the run takes bytes 10 to 19 and the next byte read is at 20.
        at_IO += 4 + 2 * count;
        if (report_I[at_IO] != kRunRecord) {
            return true;
        }
        ++at_IO;
    }
}

bool CCompositeImageDecoder::ConvertRepID5ToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    const size_t n = report_I.size();
    // Rejects empty or one-byte reports, a decoder that has not been sized, and reports over the
    // maximum size.
    if (n <= 1 || mBitmapBuffers.empty() || n > mMaxReportSize) {
        return false;
    }
    // The buffer is taken and cleared before any record is read, so a frame without runs carries a
    // blank image.
    uint16_t* image = TakeBitmap(true);
    mRuns.clear();
    bool lifted = false;

    // For another first byte, only a one-byte timestamp is taken and no records are parsed.
    if (report_I[0] != kReport5) {
        SensorDamage::Say(SensorDamage::EKind::kUnknownReport);
        mPrevTimestamp = mTimestamp;
        mTimestamp = report_I[1];
    } else {
        // The 32-bit timestamp at bytes 1 to 4 and the type byte at 5 need at least six bytes.
        if (n <= 5) {
            SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            return false;
        }
        mPrevTimestamp = mTimestamp;
        mTimestamp = Long(report_I, 1);
        const uint8_t type = report_I[5];
        // Unless runs come first, contact records are looked for one byte before
        // kReport5RecordsAt.
        size_t at = kReport5RecordsAt - 1;
        bool contacts = true;
        // Every contact of the last frame that is not already up is sent again as up, and the
        // history is cleared.
        if (type == kAllLifted) {
            for (const Finger& finger : mLastFrame.allFingers()) {
                if (!finger.HasState(eUp)) {
                    Finger up = finger;
                    up.SetState(eUp);
                    frame_O.addFinger(up);
                }
            }
            mLastFrame.reset();
            lifted = true;
            contacts = false;
        } else if (type == kRunRecord) {
            at = kReport5RecordsAt;
            contacts = ReadRuns(report_I, at, image);
        }
        // The loop ends only when the parse moves at past each contact record, up to the end of
        // the report or a byte that starts no contact record.
        while (contacts && at < n && report_I[at] == CompositeRecords::kContactRecordID) {
            mRecords.ParseK4K5ContactRecord(report_I, at, frame_O, eRegionTypeTouchContact, SRect(), mLastFrame);
        }
        DropRepeatedIDs(frame_O);
        // Every contact gets the first region found in the runs, with its region type left
        // undefined.
        if (!lifted && frame_O.numFingers() != 0) {
            CalculateRegionsFromBitmap(mRuns, mRegions);
            if (!mRegions.empty()) {
                for (Finger& finger : frame_O.allFingers()) {
                    finger.SetRegion(mRegions.front());
                    finger.SetRegionType(eRegionTypeUndefined);
                }
            }
        }
    }
    frame_O.setFrameCount(mTimestamp / kTicksPerFrameCount);

    if (lifted) {
        mReportState = 0;
        mDuration = kDefaultDuration;
        return true;
    }
    // With no contacts the frame is rejected and mLastFrame is left as it was.
    if (frame_O.numFingers() == 0) {
        return false;
    }
    // Contacts of the last frame that are missing now are appended as up, so later stages see them
    // lift.
    for (const Finger& finger : mLastFrame.allFingers()) {
        if (!finger.HasState(eUp) && !HasID(frame_O, finger.ID())) {
            Finger up = finger;
            up.SetState(eUp);
            frame_O.addFinger(up);
        }
    }
    // The first frame after a reset gets the default duration. Later frames use the tick
    // difference between timestamps.
    if (mReportState == 0) {
        mReportState = 1;
        mDuration = kDefaultDuration;
    } else if (mReportState == 1) {
        // The timestamp wraps at 32 bits.
        mDuration = static_cast<uint32_t>(mTimestamp - mPrevTimestamp) / kTicksPerSecond;
    } else {
        ORV_ASSERT_MSG("Invalid mReportState");
    }
    AttachBitmap(frame_O, image);
    // The stored frame includes the lifted contacts. Their eUp state makes the next report skip
    // them.
    mLastFrame = frame_O;
    return true;
}

bool CCompositeImageDecoder::ConvertRepID7ToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    const size_t n = report_I.size();
    // A report-7 frame needs at least 9 bytes.
    if (n < 9 || mBitmapBuffers.empty() || n > mMaxReportSize) {
        return false;
    }
    // Report 7 does not advance the ring, so the same buffer is cleared and refilled for each
    // report-7 frame.
    uint16_t* image = TakeBitmap(false);
    if (Word(report_I, 0) != kReport7) {
        ORV_ASSERT_MSG("Oops - How did we get here?  Wrong reportID being parsed!");
        return false;
    }
    mPrevTimestamp = mTimestamp;
    // The 32-bit timestamp follows the two-byte kind, at bytes 2 to 5.
    mTimestamp = Long(report_I, 2);
    frame_O.setFrameCount(mTimestamp / kTicksPerFrameCount);

    size_t at = kReport7RecordsAt;
    while (at < n && report_I[at] == CompositeRecords::kContactRecordID) {
        mRecords.ParseK4K5ContactRecord(report_I, at, frame_O, eRegionTypeUndefined, SRect(), mLastFrame);
    }
    // The report was read to its end without contacts while some contact of the last frame was
    // still down.
    if (at >= n && frame_O.numFingers() == 0) {
        bool down = false;
        for (const Finger& finger : mLastFrame.allFingers()) {
            down = down || finger.HasState(eDown);
        }
        if (down) {
            // Nothing of the contacts that were down: no frame to make of it.
            SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            return false;
        }
    }
    const std::span<uint16_t> cells(image, mCells);
    bool parsed = true;
    while (parsed && at < n && report_I[at] == kRegionRecord) {
        const size_t before = at;
        parsed = mRecords.ParseK5RegionRecord(report_I, at, frame_O, cells, mLastFrame);
        // A record that claims no length must not hold the parse in place.
        parsed = parsed && at > before;
    }
    DropRepeatedIDs(frame_O);

    // A top-level contact continues the contact of the last frame whose ID
    // it carries in its low byte.
    for (const Finger& last : mLastFrame.allFingers()) {
        if (last.HasState(eUp) || HasID(frame_O, last.ID())) {
            continue;
        }
        // If the last ID was 0x0107, the contact looked for is 0x07 with kTopLevelBit set. It
        // takes over the old ID and region.
        if (Finger* match = frame_O.GetFingerByID((last.ID() & 0xFF) | kTopLevelBit)) {
            match->SetID(last.ID());
            match->SetRegionType(last.RegionType());
            match->SetRegion(last.Region());
            // A matched contact that carries no state is treated as lifted.
            if (match->HasNoState()) {
                match->SetState(eUp);
            }
        }
    }
    // Contacts still carrying kTopLevelBit are dropped. The walk goes from the back so that
    // removals do not shift indices not yet visited.
    for (uint32_t i = frame_O.numFingers(); i-- > 0;) {
        if (i < frame_O.numFingers() && (frame_O.finger(i).ID() & kTopLevelBit) != 0) {
            frame_O.removeFinger(i);
        }
    }

    AttachBitmap(frame_O, image);
    mLastFrame = frame_O;
    // A zero timestamp or an empty frame gives the default duration. A timestamp that did not grow
    // keeps the previous duration.
    if (mTimestamp == 0 || mLastFrame.numFingers() == 0) {
        mDuration = kDefaultDuration;
    } else if (mPrevTimestamp < mTimestamp) {
        mDuration = (mTimestamp - mPrevTimestamp) / kTicksPerSecond;
    }
    return true;
}

bool CCompositeImageDecoder::ConvertCannedDataToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    using EKind = SCompositeCannedReport::EKind;
    const SCompositeCannedReport canned = DecodeCompositeCannedReport(report_I, frame_O);
    switch (canned.kind) {
    // Only contact reports replace the last frame. The other kinds just call their hook when one
    // is set.
    case EKind::eContacts:
        DropRepeatedIDs(frame_O);
        mLastFrame = frame_O;
        break;
    case EKind::ePenOutOfRange:
    case EKind::ePenInRange:
        if (mHooks.penInRange) {
            mHooks.penInRange(canned.kind == EKind::ePenInRange);
        }
        break;
    case EKind::eTabletTilt:
        if (mHooks.tilt) {
            mHooks.tilt(canned.tilt);
        }
        break;
    case EKind::ePenPoint:
        if (mHooks.penPoint) {
            mHooks.penPoint(canned.penPoint);
        }
        break;
    case EKind::eCutCommand:
        break;
    }
    // Every canned kind returns the last contact frame and true, so pen, tilt and cut reports
    // repeat the previous contacts.
    frame_O = mLastFrame;
    return true;
}

// ---- Model ---------------------------------------------------------------------------------

CVarrowTD::CVarrowTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CBrandedAbsoluteTD(parent_I, std::move(name_I), id_I),
      mDecoder(CCompositeImageDecoder::SHooks{
          [this](bool inRange) { HandleCannedPenInRange(inRange); },
          [this](const SDeviceOrientation& tilt) { HandleCannedTabletTiltData(tilt); },
          [this](const SPoint& point) { HandleCannedPenData(point); },
      })
{
    AddModelStages();
    // The blob count is published only when that parameter child exists.
    if (auto* blobs = FindChildT<Value<uint32_t>>(EParameterIDBlobsSupported)) {
        blobs->SetVal(kBlobsSupported);
    }
}

CVarrowTD::~CVarrowTD() = default;

void CVarrowTD::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    PreInitModel(sid_I);
}

void CVarrowTD::Start()
{
    CTouchDevice::Start();
    // Without a composite interface the maximum report size is 0, so reports 5 and 7 are always
    // rejected, while canned reports still decode.
    const auto* composite = dynamic_cast<const CCompositeInterface*>(GetDevIf());
    if (composite != nullptr) {
        mDecoder.Start(composite->GetNumberOfRows(), composite->GetNumberOfColumns(), composite->GetPitch(),
                       composite->GetNumberDataBufferSize());
    } else {
        // Not an image sensor: no grid, and reports larger than none.
        mDecoder.Start(0, 0, 0, 0);
    }
    SubscribeWakeup();
}

bool CVarrowTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    return mDecoder.ConvertToTouchData(report_I, frame_O);
}
