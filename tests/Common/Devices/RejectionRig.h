#pragma once

// The touch rejection stage in a device node of its own, connected to a
// first-group sensor of 10 counts per mm with the pen in range, and a
// recorded touch of five contacts (a resting palm, a hand near the pen and
// two moving fingers) for the allocation test and the benchmark.

#include "Common/Devices/TouchDevice.h"
#include "Common/Devices/TouchRejectionFilter.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/VendorID.h"
#include "tests/Common/Filters/StageTree.h"

#include <vector>

namespace rejectionrig {

class CRejectionRig {
public:
    CRejectionRig()
    {
        stagetest::Value<bool>* connected = mTree.AddDeviceValue("Connected", EParameterIDConnectionStatus, false);
        mTree.AddDeviceValue("PenStateForRejection", EParameterIDPenStateForRejection, true);
        mTree.AddDeviceValue("SensorID", CTouchDevice::kSensorIDID, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x059));
        mTree.AddDeviceValue("RawPenPoint", EParameterIDRawPenPointMM, SPoint(150, 100));
        mTree.AddDeviceValue("TabletTiltAngles", EParameterIDTabletTiltAngles, SDeviceOrientation());
        mTree.AddDeviceValue("TabletOrientation", EParameterIDOrientation, uint16_t{1});
        mTree.AddDeviceValue("PhysicalExtents", EParameterIDPhysicalExtents, SPoint(30000, 20000));
        mTree.AddDeviceValue("LogicalExtents", EParameterIDLogicalExtents, SPoint(3000, 2000));
        mStage = mTree.Add<CTouchRejectionFilter>();
        connected->SetVal(true);
    }

    // The stage goes first, withdrawing its subscriptions while the values stand.
    ~CRejectionRig() { mTree.FilterList()->DeleteChild(EFilterIDTouchRejection); }
    CRejectionRig(const CRejectionRig&) = delete;
    CRejectionRig& operator=(const CRejectionRig&) = delete;

    CTouchRejectionFilter& Stage() { return *mStage; }

private:
    stagetest::StageTree mTree;
    CTouchRejectionFilter* mStage = nullptr;
};

inline Finger ContactMM(uint32_t id_I, int xMM_I, int yMM_I, int wMM_I, int hMM_I, ERegionType region_I)
{
    Finger finger;
    finger.SetID(id_I);
    finger.SetFirmwareIndex(id_I);
    finger.SetState(eDown);
    finger.SetPosition(xMM_I * 10, yMM_I * 10);
    finger.RawData().SetPosition(xMM_I * 10, yMM_I * 10);
    finger.SetSize(wMM_I * 10, hMM_I * 10);
    finger.SetRegionType(region_I);
    return finger;
}

// 8 ms apart, the fingers moving a millimetre a frame.
inline std::vector<TouchData> FiveContactTouch(size_t frames_I = 64)
{
    std::vector<TouchData> frames;
    for (size_t n = 0; n < frames_I; ++n) {
        const int step = static_cast<int>(n % 32);
        TouchData frame;
        frame.setTimestamp(1000.0 + static_cast<double>(n) * 0.008);
        frame.SetCountsPerMM(SDoublePoint(10, 10));
        frame.addFinger(ContactMM(1, 230, 170, 40, 50, eRegionTypePalmRegion));
        frame.addFinger(ContactMM(2, 165, 130, 10, 12, eRegionTypeUndefined));
        frame.addFinger(ContactMM(3, 175, 140, 12, 14, eRegionTypeUndefined));
        frame.addFinger(ContactMM(4, 30 + step, 60, 9, 10, eRegionTypeUndefined));
        frame.addFinger(ContactMM(5, 45 + step, 50, 9, 10, eRegionTypeUndefined));
        frame.reserve(8, 0, 8);
        frames.push_back(frame);
    }
    return frames;
}

} // namespace rejectionrig
