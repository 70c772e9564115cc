/*
 * Decides for each frame whether touch passes, is lifted once, or is dropped while a pen is in
 * use. The pen-proximity handler sets the saved ArbitrationState and signals the device.
 * ProcessData then holds touch off until ResetConditionMet, which needs the pen to have left and
 * then, depending on the mode, a fresh touch-down or a second nearby tap. Connected, Enabled and
 * the publisher's InkOutput reach the stage through subscriptions made in Init and
 * HandleConnected. CanBeUsed combines the product list, the OS code range and the ink-output rule.
 */
#include "Common/Devices/ArbitrationFilter.h"

#include "Common/Devices/SettingValue.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/SmoothingFilters.h"
#include "Common/Foundation/TimeStamp.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The sensors a restricted stage acts on.
constexpr std::array<uint16_t, 4> kRestrictedProducts{0x302, 0x303, 0x33C, 0x33E};

// OS codes from here to kLastWindowsRuleOS follow the ink-output rule.
constexpr int kFirstWindowsRuleOS = 30;
constexpr int kLastWindowsRuleOS = 998;

// The OS code as set, without the complaint an unset one earns elsewhere:
// unset counts as above every Windows code.
class COSTypeReader : private CSystemState {
public:
    // Private inheritance lets this reader reach mOS directly.
    static int Code() { return static_cast<int>(mOS); }
};

// The mode defaults to 0, so one touch-down after the pen leaves ends arbitration.
constexpr SSetting kArbitrationSettings[] = {
    Setting("ArbitrationMode", EParameterIDArbitrationMode, ESettingType::eInt16, ESettingLife::eSaved)
        .Default(CArbitrationFilter::eTouchEndsArbitration),
    Setting("ArbitrationState", CArbitrationFilter::kArbitrationStateID, ESettingType::eFlag, ESettingLife::eSaved),
};

} // namespace

CArbitrationFilter::CArbitrationFilter(COrvObservable* parent_I, bool restricted_I)
    : CDataFilter(parent_I, Stages::kArbitration), mRestricted(restricted_I)
{
    // The double-tap window is twice the manager's DoubleTapTime, so 0.25 s gives 0.5 s. If that
    // value is absent the window stays 0.0.
    if (auto tapTime = PeekValue<double>(RequestDataX(ManagerPath("DoubleTapTime")))) {
        mDoubleTapWindow = 2.0 * *tapTime;
    }
    // This is null without a touch-device ancestor. CanBeUsed then tests SID_INVALID, and the pen
    // handler sends no signal.
    mDevice = FindAncestor<CTouchDevice>();
    mMode = AddSetting<int16_t>(*this, Settings(), "ArbitrationMode");
    mState = AddSetting<bool>(*this, Settings(), "ArbitrationState");
}

std::span<const SSetting> CArbitrationFilter::Settings()
{
    return kArbitrationSettings;
}

CArbitrationFilter::~CArbitrationFilter() = default;

void CArbitrationFilter::Init()
{
    CDataFilter::Init();
    // The pen and ink subscriptions are made only once Connected reports, and they are dropped
    // with it.
    SubscribeTo(DevicePath("Connected"), &CArbitrationFilter::HandleConnected);
    SubscribeTo(DevicePath("Enabled"), &CArbitrationFilter::HandleTouchEnabled);
}

uint16_t CArbitrationFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    // A missing or unreadable value leaves the subscriptions as they are.
    if (!connected) {
        return 0;
    }
    const std::string penPath = DevicePath("PenInRange");
    // InkOutput lives on the publisher stage, a sibling in the same chain.
    const std::string inkPath = SiblingPath(Stages::kPublisher.name, "InkOutput");
    if (*connected) {
        SubscribeTo(penPath, &CArbitrationFilter::HandlePenProximity);
        SubscribeToOptional(inkPath, &CArbitrationFilter::HandleInkOut);
    } else {
        UnsubscribeFrom(penPath);
        UnsubscribeFrom(inkPath);
    }
    return 0;
}

uint16_t CArbitrationFilter::HandleTouchEnabled(COrvGeneric* node_I)
{
    if (auto enabled = ExpectedValue<bool>(node_I, "pEnabled")) {
        mTouchEnabled = *enabled;
    }
    return 0;
}

uint16_t CArbitrationFilter::HandleInkOut(COrvGeneric* node_I)
{
    if (auto inkOut = ExpectedValue<bool>(node_I, "pInkOut")) {
        mInkOut = *inkOut;
    }
    return 0;
}

uint16_t CArbitrationFilter::HandlePenProximity(COrvGeneric* node_I)
{
    const auto inRange = ExpectedValue<bool>(node_I, "pPenNowInProx");
    if (!inRange || !CanBeUsed()) {
        return 0;
    }
    // While arbitrating, proximity only records that the pen left; a later touch ends suppression.
    // Outside arbitration, the pen arriving starts it.
    if (mState->GetVal()) {
        mPenLeft = !*inRange;
    } else if (*inRange) {
        mState->SetVal(true);
        // May run the chain, this stage included, at once.
        if (mDevice != nullptr) {
            mDevice->SignalArbitration();
        }
    }
    return 0;
}

bool CArbitrationFilter::CanBeUsed() const
{
    if (mRestricted) {
        // The high 16 bits of the sensor id must be the vendor, and the low 16 must be one of the
        // listed products.
        const uint32_t sid = mDevice != nullptr ? static_cast<uint32_t>(mDevice->GetSensorID()) : SID_INVALID;
        const bool listed =
            (sid >> 16) == ORVEL_VENDOR_ID &&
            std::find(kRestrictedProducts.begin(), kRestrictedProducts.end(), sid & 0xFFFFu) != kRestrictedProducts.end();
        if (!listed) {
            return false;
        }
    }
    const int os = COSTypeReader::Code();
    if (os < kFirstWindowsRuleOS || os > kLastWindowsRuleOS) {
        return true;
    }
    // Inside the Windows range, mode 1 acts only while ink output is on; mode 0 always acts.
    return mMode->GetVal() == eDoubleTapEndsArbitration ? mInkOut : true;
}

bool CArbitrationFilter::ResetConditionMet(TouchData& frame_I)
{
    // Only the first confident finger decides, and only after the pen has left.
    if (!mPenLeft || frame_I.NumConfidentFingers() == 0) {
        return false;
    }
    const Finger& first = frame_I.ConfidentFingerAt(0);
    const bool touchDown = first.HasState(eDown) && !first.HasState(eHover);
    switch (mMode->GetVal()) {
    case eTouchEndsArbitration:
        return touchDown;
    case eDoubleTapEndsArbitration: {
        if (!touchDown) {
            return false;
        }
        const double now = CTimeStamp::CurrentTimeInSeconds();
        const SPoint apart = first.Position() - mFirstTapFinger.Position();
        // The second tap must come within the window and lie closer than mResetDistance on both
        // axes. For example, taps 20 counts apart on x qualify when the distance is 40.
        if (now - mFirstTapTime < mDoubleTapWindow && std::abs(apart.x) < mResetDistance &&
            std::abs(apart.y) < mResetDistance) {
            return true;
        }
        // Otherwise this tap becomes the first of a new pair.
        mFirstTapFinger = first;
        mFirstTapTime = now;
        return false;
    }
    default:
        return false;
    }
}

bool CArbitrationFilter::ProcessData(TouchData& frame_IO)
{
    // No finger to hold off, and no lift to count as this stage's own.
    if (frame_IO.LettingGo()) {
        return true;
    }
    // The reset distance follows the frame's resolution. For example, 8.4 counts per mm on the
    // larger axis truncates to 8, and times 5 gives 40 counts. The int64 product is clamped to the
    // int32 range.
    if (frame_IO.PhysicalExtents().x != 0) {
        const SDoublePoint& countsPerMM = frame_IO.CountsPerMM();
        const int32_t perMM = SmoothingMath::TruncToInt32(std::max(countsPerMM.x, countsPerMM.y));
        mResetDistance = static_cast<int32_t>(std::clamp<int64_t>(int64_t{perMM} * kResetDistanceMM, INT32_MIN, INT32_MAX));
    }
    bool pass = true;
    if (CanBeUsed()) {
        if (mState->GetVal()) {
            if (ResetConditionMet(frame_IO)) {
                // Clearing the pen-left flag as well means the next pen arrival starts a fresh
                // cycle.
                mState->SetVal(false);
                mPenLeft = false;
            } else {
                pass = false;
            }
        }
        // Outside arbitration, the next suppression again begins with one lifted frame.
        if (!mState->GetVal()) {
            mLiftSent = false;
        }
    }
    if (mTouchEnabled && pass) {
        // A frame that passes ends any suppression, so the next one lifts
        // the fingers again.
        mLiftSent = false;
        return true;
    }
    // On the first suppressed frame every confident finger goes up and the frame still passes, so
    // later stages see the contacts end.
    if (!mLiftSent) {
        for (uint32_t i = 0; i < frame_IO.NumConfidentFingers(); ++i) {
            frame_IO.ConfidentFingerAt(i).SetState(eUp);
        }
        mLiftSent = true;
        return true;
    }
    // Later suppressed frames are dropped unless they carry side buttons.
    if (frame_IO.numSidebuttons() == 0) {
        return false;
    }
    // Side buttons keep working while touch is held off.
    frame_IO.removeAllFingers();
    if (frame_IO.UsesConfidence()) {
        frame_IO.CreateAllConfidentFingersRange(false);
    }
    return true;
}
