#pragma once

#include "Common/Devices/DisplayFollowingFilter.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstdint>
#include <vector>
#include <string>

// Maps contact positions from sensor counts onto the desktop rectangle of
// the device's display, turned by the display's orientation. Ahead of that
// it gives the frame its pointer in sensor counts, for the publisher.
class CMappingFilter : public CDisplayFollowingFilter {
public:
    explicit CMappingFilter(COrvObservable* parent_I);
    ~CMappingFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleFullDesktop(COrvGeneric* node_I);
    uint16_t HandleDisplayID(COrvGeneric* node_I);
    uint16_t HandleDisplayChange(COrvGeneric* node_I);
    uint16_t HandleInkOutput(COrvGeneric* node_I);

    // One position mapped; unchanged for a zero extent.
    SPoint Map(const SPoint& position_I) const;

private:
    // The frame's pointer for the publisher, in sensor counts: the one
    // pressing contact with its state, or a release once all have lifted.
    void ProvidePointer(TouchData& frame_IO);
    // The publisher's reading of one contact's state: an undecided contact
    // only points, and presses once decided; a click is a click.
    uint32_t PointerState(uint32_t contact_I);

    SDisplayInfo mFullDesktop;
    SDisplayInfo mMappedDisplay;
    SPoint mLogicalExtents{1, 1};
    bool mInkOutput = false;
    bool mSubscribed = false;
    bool mUndecided = false;
};

// Ends frames in which no contact lies in the configured sensor rectangle.
class CTouchRegionFilter : public CDataFilter {
public:
    explicit CTouchRegionFilter(COrvObservable* parent_I);
    ~CTouchRegionFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleConnected(COrvGeneric* node_I);

private:
    COrvVariant<SRegion, ThreadPolicySemaphore>* mRegion = nullptr;
    SPoint mLogicalExtents{1, 1};
    // Contacts that have passed: their frames pass until they lift, so a
    // press that slides out is still released.
    std::vector<uint32_t> mPassed;
};
