#include "Common/Devices/DeviceToScreenPixelsFilter.h"

#include "Common/Driver/SystemInfo.h"

#include <cmath>

namespace {

// Whole pixels of one axis; the signed fraction stays for the next move. A
// move that is not a number moves nothing and leaves no fraction behind.
double WholePixels(double millimetres_I, double pixelsPerMM_I, double& remainder_IO)
{
    const double pixels = millimetres_I * pixelsPerMM_I + remainder_IO;
    if (!std::isfinite(pixels)) {
        remainder_IO = 0.0;
        return 0.0;
    }
    const double whole = std::trunc(pixels);
    remainder_IO = pixels - whole;
    return whole;
}

template <TouchEvents::EventType E>
void ToPixels(TouchData& frame_IO, double pixelsPerMM_I, SDoublePoint& remainder_IO)
{
    // Rewritten in place, none added or taken out: no snapshot is needed.
    for (const TouchData::EventPos pos : frame_IO.eventsOfType(E)) {
        SDoublePoint& move = TouchData::Extract<E>(pos).movement;
        move.x = WholePixels(move.x, pixelsPerMM_I, remainder_IO.x);
        move.y = WholePixels(move.y, pixelsPerMM_I, remainder_IO.y);
    }
}

} // namespace

CDeviceToScreenPixelsFilter::CDeviceToScreenPixelsFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kDeviceToScreenPixels)
{
}

CDeviceToScreenPixelsFilter::~CDeviceToScreenPixelsFilter() = default;

double CDeviceToScreenPixelsFilter::PixelsPerMM() const
{
    return CSystemInfo::GetPixelsPerMM();
}

bool CDeviceToScreenPixelsFilter::ProcessData(TouchData& frame_IO)
{
    const double pixelsPerMM = PixelsPerMM();
    ToPixels<TouchEvents::cursormove_publish>(frame_IO, pixelsPerMM, mCursorRemainder);
    ToPixels<TouchEvents::pan_publish>(frame_IO, pixelsPerMM, mScrollRemainder);
    return true;
}
