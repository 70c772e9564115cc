/*
 * Declares the two-finger corner tracker: callers push one finger position at a time into
 * UpdateFinger, read the corners back with GetFingers, and can inspect the rectangle, the smoothed
 * corners, each finger's corner and validity, and the swap locks.
 */
#pragma once

#include "Common/Foundation/Geometry.h"

#include <array>
#include <cstdint>

// Follows two fingers whose positions arrive one at a time as opposite
// corners of an axis-aligned rectangle, swapping the corners they hold when
// they cross each other's row or column.
class CTwoFingerTracker {
public:
    using SensorVertex = int32_t; // 0-3, or kNoVertex
    // Corners 0 and 1 share a y and corners 0 and 2 share an x, so 0 and 3 are diagonal, and so
    // are 1 and 2.
    static constexpr SensorVertex kNoVertex = -1;
    enum EFingerIndex : int32_t { eFinger0 = 0, eFinger1 = 1 };

    struct SFingerReport {
        int32_t state = 2; // 1 tracked, 2 not
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const SFingerReport&) const = default;
    };
    using Fingers = std::array<SFingerReport, 2>;
    using Rect = std::array<SPoint, 4>;

    CTwoFingerTracker() = default;

    void UpdateFinger(const SPoint& position_I, EFingerIndex finger_I);
    // Releases a finger that is no longer valid from its corner.
    Fingers GetFingers();
    SPoint GetAveragePos(SensorVertex corner_I) const;
    static unsigned JitterFilter(unsigned newValue_I, unsigned oldValue_I);
    // Always returns false and changes nothing.
    bool NormalizeRect() { return false; }

    const Rect& Rectangle() const { return mRect; }
    SensorVertex CornerOf(EFingerIndex finger_I) const { return mFingers[finger_I].corner; }
    bool IsValid(EFingerIndex finger_I) const { return mFingers[finger_I].valid; }
    bool HorizontalLock() const { return mHorizLock; }
    bool VerticalLock() const { return mVertLock; }

private:
    struct SFinger {
        SensorVertex corner = kNoVertex;
        bool valid = false;
        // A zero point means the finger has not reported since it was created or forgotten.
        SPoint lastPosition;
        // Zero until the first report, and a zero time never times out.
        double reportTime = 0.0;
    };
    // Number of rectangles kept in the ring for swap detection and corner averaging.
    static constexpr int kHistory = 5;
    // Seconds without a report after which a valid finger is forgotten.
    static constexpr double kTimeoutS = 0.1;

    void AdjustSensorRect(SensorVertex corner_I, const SPoint& p_I);
    bool CheckHorizSwap();
    bool CheckVertSwap();
    bool CheckSwap(bool vertical_I);
    static SensorVertex SwapHoriz(SensorVertex corner_I);
    static SensorVertex SwapVert(SensorVertex corner_I);
    void ClearHistory();
    void ResetHistoryForOnePoint(SensorVertex corner_I);
    bool AllCornersEqual() const;
    void Split(EFingerIndex finger_I, const SPoint& p_I);
    void MoveNearest(EFingerIndex finger_I, const SPoint& p_I);
    void Forget(int finger_I);
    SFingerReport Report(int finger_I);

    Rect mRect{};
    std::array<Rect, kHistory> mHistory{};
    // Slot written last; UpdateFinger advances it before each write.
    int mHistoryIndex = 0;
    std::array<SFinger, 2> mFingers{};
    // Pending marks a collapse seen on that axis; the lock blocks a further swap on the axis until
    // it is lifted.
    bool mHorizPending = false;
    bool mHorizLock = false;
    bool mVertPending = false;
    bool mVertLock = false;
};
