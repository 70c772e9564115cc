#pragma once

// A touch device with the stages that gate, correct and smooth frames and
// turn finger changes into pointer moves, and a recorded two-finger frame
// sequence to run through them: the allocation test and the stage benchmark
// share both.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/DeviceToScreenPixelsFilter.h"
#include "Common/Devices/RelativeDoubleClickFilter.h"
#include "Common/Devices/SidebuttonFilter.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/EventQueueFilter.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/OrientationFilter.h"
#include "Common/Filters/RelativeModeFilter.h"

#include <memory>
#include <utility>
#include <vector>

namespace stagechain {

// Stands in for the recognisers between the finger events and the pointer
// tail: every finger move becomes a pointer move and the centre's move a
// scroll, both in millimetres over the frame's duration.
class CMoveToPointerStage : public CDataFilter {
public:
    explicit CMoveToPointerStage(COrvObservable* parent_I)
        : CDataFilter(parent_I, "MoveToPointer", kFilterIDTwoFingerPlusGesture)
    {
    }
    bool ProcessData(TouchData& frame_IO) override
    {
        using namespace TouchEvents;
        for (const TouchData::EventPos& pos : frame_IO.allEventsOfType(stdMove)) {
            frame_IO.addEvent<cursormove_publish>(
                SSpaceTime(TouchData::Extract<stdMove>(pos).movement, frame_IO.duration()));
        }
        if (frame_IO.hasEvent(cogStdMove)) {
            frame_IO.addEvent<pan_publish>(SSpaceTime(frame_IO.peekEvent<cogStdMove>(), frame_IO.duration()));
        }
        return true;
    }
};

// Two fingers touch down, move apart and around for a while and lift, then
// the sequence can start again: the shape of a two-finger scroll, as a
// sensor with 20 counts per mm reports it every 8 ms.
inline std::vector<TouchData> RecordedTwoFingerSequence()
{
    constexpr int kFrames = 60;
    std::vector<TouchData> frames;
    for (int n = 0; n < kFrames; ++n) {
        TouchData frame;
        frame.SetLogicalExtents(SPoint(4096, 3072));
        frame.SetPhysicalExtents(SPoint(20000, 15000));
        frame.SetCountsPerMM(SDoublePoint(20.48, 20.48));
        frame.setRawDuration(0.008);
        frame.setTimestamp(0.008 * n);
        const uint32_t state = n == 0 ? eDown : (n == kFrames - 1 ? eUp : eDown | eHover);
        for (uint32_t id = 0; id < 2; ++id) {
            Finger finger;
            finger.SetID(id);
            finger.SetFirmwareIndex(id);
            finger.SetState(state);
            finger.SetPressure(1024);
            // A slow sweep with a little sensor noise.
            const int x = 1500 + static_cast<int>(id) * 600 + 7 * n + ((n * 5 + static_cast<int>(id)) % 3);
            const int y = 1200 + 4 * n + ((n * 3) % 2);
            finger.SetPosition(x, y);
            finger.RawData().SetPosition(x, y);
            frame.addFinger(finger);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The device and its chain, in the touch-pad chains' order.
class CTwoFingerChain {
public:
    CTwoFingerChain()
    {
        mDevice = mTree.CreateAndInit(tdtest::Sid(0xD0));
        mDevice->Set<uint16_t>("TabletOrientation", eTabletOrientationLandscapeFlipped);
        Add<CArbitrationFilter>(false);
        Add<CJitterFilter>(uint16_t{2}, 2u);
        Add<COrientationFilter>();
        Add<CSidebuttonFilter>();
        Add<CFingerEventConverterFilter>();
        Add<CMoveToPointerStage>();
        Add<CRelativeModeFilter>();
        Add<CRelativeDoubleClickFilter>();
        Add<CEventQueueFilter>();
        Add<CCursorBallisticsFilter>();
        Add<CDeviceToScreenPixelsFilter>();
    }

    const std::vector<CDataFilter*>& Stages() const { return mStages; }

    // Through every stage; false when one ended the frame.
    bool Run(TouchData& frame_IO) const
    {
        for (CDataFilter* stage : mStages) {
            if (!stage->ProcessData(frame_IO)) {
                return false;
            }
        }
        return true;
    }

private:
    template <class Stage, class... Args>
    void Add(Args&&... args_I)
    {
        auto* stage = static_cast<Stage*>(
            mDevice->AppendFilter(std::make_unique<Stage>(mDevice->GetFilterList(), std::forward<Args>(args_I)...)));
        stage->Init();
        mStages.push_back(stage);
    }

    tdtest::ScopedOSType mOS{eOSX1012};
    tdtest::CTreeStandIn mTree;
    tdtest::CTestTD* mDevice = nullptr;
    std::vector<CDataFilter*> mStages;
};

} // namespace stagechain
