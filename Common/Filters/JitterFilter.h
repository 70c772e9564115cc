#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Filters/SmoothingFilters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

// Steadies finger positions: a moving average of each finger's raw position,
// then a dead band that holds a position until it has moved at least the
// maximum step (in sensor counts) from the last average; the same for the
// confident centre of gravity, and an average of the frame duration.
class CJitterFilter : public CDataFilter {
public:
    // Identifier of the centre of gravity's averages.
    static constexpr uint32_t kCenterOfGravityID = 0xFFFFFFFFu;

    class FingerFilterBundle {
    public:
        FingerFilterBundle();
        void Init(unsigned short depth_I);
        void Flush();
        // The averages' last outputs (the last raw inputs while fewer than
        // two samples are held).
        SPoint LastResult();
        SPoint FilterPoint(const SPoint& point_I);

    private:
        CFixedDepthFilter mX;
        CFixedDepthFilter mY;
    };

    CJitterFilter(COrvObservable* parent_I, unsigned short depth_I, unsigned int maximumStep_I);
    ~CJitterFilter() override;

    void Init() override;
    // Only the defaults set the depth ("JitterFilterDepth"); it is neither
    // saved nor addressable.
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    bool ProcessData(TouchData& frame_IO) override;

    // Re-initialises every finger's averages and the duration's.
    void SetFilterDepth(unsigned short depth_I);
    unsigned short FilterDepth() const { return mDepth; }
    unsigned int MaximumStep() const { return mMaximumStep; }

    FingerFilterBundle& CreateOrGetFilterBundle(uint32_t id_I);
    void SmoothFingerCoordinates(Finger& finger_IO);
    void SmoothPacketDuration(TouchData& frame_IO);

private:
    // The bundle of the finger at a place of the frame's confident view: the
    // same finger at the same place as before is found without a search.
    FingerFilterBundle& BundleAt(uint32_t place_I, uint32_t id_I);
    void SmoothFingerCoordinates(Finger& finger_IO, FingerFilterBundle& bundle_IO);

    unsigned short mDepth;
    // Held in place: a bundle found once is reached by its address after.
    std::map<uint32_t, FingerFilterBundle> mBundles;
    // The centre of gravity's, asked for on every frame.
    FingerFilterBundle* mCentre = nullptr;
    // By place, the identifier and bundle last found there.
    std::array<std::pair<uint32_t, FingerFilterBundle*>, TouchData::kInlineFingers> mByPlace{};
    CFixedDepthFilter mDurationFilter{"JitterDuration"};
    size_t mLastFingerCount = 0;
    unsigned int mMaximumStep;
};
