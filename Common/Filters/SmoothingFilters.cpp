/*
 * Integer signal filters with a shared shape: each takes a sample and a time step, returns an
 * output and can be flushed. A fixed-depth ring buffer underlies the delay and height-variable
 * filters. The alpha-beta filters track position and velocity, and the velocity variant chooses
 * its gains by speed. The probabilistic filter blends each sample into an estimate weighted by
 * variance. Two helpers turn doubles into ints, giving 0 for non-finite values and clamping
 * out-of-range ones.
 */
#include "Common/Filters/SmoothingFilters.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

#include <cmath>
#include <limits>

namespace SmoothingMath {

int RoundToInt(double value_I)
{
    // NaN or infinity gives 0 rather than an undefined conversion.
    if (!std::isfinite(value_I)) {
        return 0;
    }
    const double rounded = std::round(value_I);
    // Clamped before the cast, which would be undefined outside int's range.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(rounded);
}

int32_t TruncToInt32(double value_I)
{
    if (!std::isfinite(value_I)) {
        return 0;
    }
    // Truncation goes toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    const double truncated = std::trunc(value_I);
    if (truncated >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (truncated <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(truncated);
}

} // namespace SmoothingMath

using SmoothingMath::RoundToInt;

// ---- CFixedDepthFilter --------------------------------------------------------

std::shared_ptr<CFixedDepthFilter> CFixedDepthFilter::Create(const std::string& name_I)
{
    return std::make_shared<CFixedDepthFilter>(name_I);
}

void CFixedDepthFilter::SetDepth(unsigned short depth_I)
{
    // The same size keeps the samples.
    if (depth_I == mDataBuffer.size()) {
        return;
    }
    // A resize drops every sample.
    Flush();
    mDataBuffer.assign(depth_I, 0);
    if (depth_I > 0) {
        // The input bounds are int32's limits divided by twice the depth. Example with depth 8:
        // the bound is 16 and the highest input is 134217727.
        const int64_t bound = 2 * static_cast<int64_t>(depth_I);
        mHighestInput = std::numeric_limits<int32_t>::max() / bound;
        mLowestInput = std::numeric_limits<int32_t>::min() / bound;
    }
}

void CFixedDepthFilter::Flush()
{
    mWriteIndex = 0;
    mCurrentDepth = 0;
    mSum = 0;
    mZeroDepthValue = 0;
    mLastAverage = 0;
}

int CFixedDepthFilter::GetRelativeValue(short offset_I) const
{
    // With fewer than two samples held, the single value held apart is returned.
    if (mCurrentDepth < 2) {
        return mZeroDepthValue;
    }
    const auto depth = static_cast<int>(mCurrentDepth);
    // Offset 0 is the newest sample and negative offsets are older ones. Example with depth 4 and
    // write index 0: offset 0 gives -1, which wraps to 3.
    int index = static_cast<int16_t>(offset_I + static_cast<int>(mWriteIndex) - 1);
    while (index < 0) {
        index += depth;
    }
    return mDataBuffer[static_cast<size_t>(index % depth)];
}

// ---- CNoOpFilter, CDelayFilter ---------------------------------------------------

std::shared_ptr<CNoOpFilter> CNoOpFilter::Create(const std::string& name_I)
{
    return std::make_shared<CNoOpFilter>(name_I);
}

std::shared_ptr<CDelayFilter> CDelayFilter::Create(const std::string& name_I)
{
    return std::make_shared<CDelayFilter>(name_I);
}

int CDelayFilter::FilterValue(int value_I, unsigned char timeStep_I)
{
    CFixedDepthFilter::FilterValue(value_I, timeStep_I);
    // Example with 6 samples held: offset -3, three frames behind the newest.
    return GetRelativeValue(static_cast<short>(-static_cast<int>(CurrentDepth() / 2)));
}

// ---- CHeightVariableFilter ---------------------------------------------------------

std::shared_ptr<CHeightVariableFilter> CHeightVariableFilter::Create(const CParameters& parameters_I,
                                                                     const std::string& name_I)
{
    return std::make_shared<CHeightVariableFilter>(parameters_I, name_I);
}

CHeightVariableFilter::CHeightVariableFilter(const CParameters& parameters_I, std::string name_I)
    : CFixedDepthFilter(std::move(name_I)), mParameters(parameters_I)
{
    ORV_ASSERT_TEXT(mParameters.mHeight.minimum >= 0, "parameters_I.mHeight.minimum >= 0");
    ORV_ASSERT_TEXT(mParameters.mHeight.maximum > 0, "parameters_I.mHeight.maximum > 0");
    ORV_ASSERT_TEXT(mParameters.mJitter.minimum > 0, "parameters_I.mJitter.minimum > 0");
    ORV_ASSERT_TEXT(mParameters.mJitter.maximum > mParameters.mJitter.minimum,
                    "parameters_I.mJitter.maximum > parameters_I.mJitter.minimum");
    ORV_ASSERT_TEXT(mParameters.mHeight.maximum > mParameters.mHeight.minimum,
                    "parameters_I.mHeight.maximum > parameters_I.mHeight.minimum");
    // How many times wider the jitter band is at its maximum than at its minimum.
    mJitterRatio = mParameters.mJitter.maximum / mParameters.mJitter.minimum;
}

unsigned short CHeightVariableFilter::TargetDepth(int height_I) const
{
    // At or below the lowest height the base depth applies unchanged.
    if (height_I <= mParameters.mHeight.minimum) {
        return mBaseDepth;
    }
    // The height is placed within 0..maximum and mapped onto 1..the jitter ratio, which then
    // multiplies the base depth.
    const double scale = MathUtilities::ScaleToNewRange(
        static_cast<double>(height_I), SDoubleRange(0.0, mParameters.mHeight.maximum), SDoubleRange(1.0, mJitterRatio));
    const double depth = mBaseDepth * scale;
    // Non-finite or non-positive results give depth 0.
    if (!std::isfinite(depth) || depth <= 0.0) {
        return 0;
    }
    // Capped at 1e9 and cut to its low 16 bits to fit the return type.
    return static_cast<unsigned short>(static_cast<uint64_t>(std::min(depth, 1.0e9)) & 0xFFFFu);
}

double CHeightVariableFilter::JitterAt(int height_I) const
{
    return MathUtilities::ScaleToNewRange(static_cast<double>(height_I),
                                          SDoubleRange(0.0, mParameters.mHeight.maximum),
                                          SDoubleRange(mParameters.mJitter.minimum, mParameters.mJitter.maximum));
}

void CHeightVariableFilter::SetDepth(unsigned short depth_I)
{
    if (depth_I == mBaseDepth) {
        return;
    }
    // The variable depth restarts from 0 and ramps up again.
    mVariableDepth = 0;
    mBaseDepth = depth_I;
    if (depth_I == 0) {
        CFixedDepthFilter::SetDepth(0);
        return;
    }
    ORV_ASSERT_TEXT(mJitterRatio > (1.0 / mBaseDepth) + 1.0, "mJitterRatio > (1.0 / mBaseDepth) + 1.");
    // Heights are 8 bits wide: the largest depth is that at the low byte of
    // the height maximum.
    CFixedDepthFilter::SetDepth(TargetDepth(mParameters.mHeight.maximum & 0xFF));
}

void CHeightVariableFilter::SetHeight(unsigned char height_I)
{
    mCurrentHeight = height_I;
    ORV_ASSERT_TEXT(mCurrentHeight >= mParameters.mHeight.minimum && mCurrentHeight <= mParameters.mHeight.maximum,
                    "mParameters.mHeight.Contains(mCurrentHeight)");
}

int CHeightVariableFilter::FilterValue(int value_I, unsigned char timeStep_I)
{
    if (Depth() > 0) {
        // The distance between the newest stored sample and the incoming one.
        const double step = static_cast<double>(GetRelativeValue(0)) - static_cast<double>(value_I);
        const double band = 2.0 * JitterAt(mCurrentHeight);
        // A step wider than twice the height's jitter uses the base depth to follow quickly;
        // otherwise the depth the height calls for applies.
        const int target = (step * step > band * band) ? mBaseDepth : TargetDepth(mCurrentHeight);
        const int variable = mVariableDepth;
        int next = variable;
        // The variable depth ramps: two up when the target is at least 5 above, one up when it is
        // less far above, one down when it is below. Example: variable 3 and target 9 give 5.
        if (target >= variable + 5) {
            next = variable + 2;
        } else if (target > variable) {
            next = variable + 1;
        } else if (target < variable) {
            next = variable - 1;
        }
        // Kept between 0 and the buffer size.
        mVariableDepth = static_cast<unsigned short>(std::min<size_t>(static_cast<size_t>(std::max(next, 0)), Depth()));
    }
    CFixedDepthFilter::FilterValue(value_I, timeStep_I);
    if (mVariableDepth < 2) {
        return GetRelativeValue(0);
    }
    // Summed in 64 bits so that adding many samples cannot overflow.
    int64_t sum = 0;
    for (int k = 0; k < mVariableDepth; ++k) {
        sum += GetRelativeValue(static_cast<short>(-k));
    }
    // Integer division truncates toward zero.
    mLastVariableAverage = static_cast<int32_t>(sum / mVariableDepth);
    return mLastVariableAverage;
}

int CHeightVariableFilter::InterpolateValue(unsigned char)
{
    // Repeats the last output without adding a sample.
    return mVariableDepth < 2 ? GetRelativeValue(0) : mLastVariableAverage;
}

void CHeightVariableFilter::Flush()
{
    mVariableDepth = 0;
    CFixedDepthFilter::Flush();
    mLastVariableAverage = 0;
}

// ---- CAlphaBetaFilter, CAlphaBetaVelocityFilter -------------------------------------

std::shared_ptr<CAlphaBetaFilter> CAlphaBetaFilter::Create(const CParameters& parameters_I, const std::string& name_I)
{
    return std::make_shared<CAlphaBetaFilter>(parameters_I, name_I);
}

int CAlphaBetaFilter::FilterValue(int value_I, unsigned char timeStep_I)
{
    mLastInput = value_I;
    // The first sample seeds the position with zero velocity.
    if (mFirst) {
        mFirst = false;
        mPosition = value_I;
        mVelocity = 0.0;
        return RoundToInt(mPosition);
    }
    const double dt = timeStep_I;
    const CParameters gains = GainsFor(dt);
    // Example: position 10, velocity 2, dt 1 and a sample of 14 give a prediction of 12 and a
    // residual of 2; with alpha 0.5 the position becomes 13.
    const double predicted = mPosition + dt * mVelocity;
    const double residual = value_I - predicted;
    mPosition = predicted + gains.alpha * residual;
    // A step of no time says nothing about the velocity.
    if (dt > 0.0) {
        mVelocity += gains.beta * residual / dt;
    }
    return RoundToInt(mPosition);
}

int CAlphaBetaFilter::InterpolateValue(unsigned char steps_I)
{
    // Extrapolates steps_I frames along the velocity: position 10, velocity 2 and 3 steps give 16.
    return RoundToInt(mPosition + steps_I * mVelocity);
}

void CAlphaBetaFilter::Flush()
{
    mFirst = true;
    mVelocity = 0.0;
    mPosition = 0.0;
    mLastInput = 0;
}

std::shared_ptr<CAlphaBetaVelocityFilter> CAlphaBetaVelocityFilter::Create(const CParameters& parameters_I,
                                                                           const std::string& name_I)
{
    return std::make_shared<CAlphaBetaVelocityFilter>(parameters_I, name_I);
}

// Starts with the low-speed gains; GainsFor replaces them for each sample.
CAlphaBetaVelocityFilter::CAlphaBetaVelocityFilter(const CParameters& parameters_I, std::string name_I)
    : CAlphaBetaFilter({parameters_I.alphaLowSpeed, parameters_I.betaLowSpeed}, std::move(name_I)),
      mSpeedParameters(parameters_I)
{
}

CAlphaBetaFilter::CParameters CAlphaBetaVelocityFilter::GainsFor(double timeStep_I) const
{
    const CParameters& p = mSpeedParameters;
    // Speed is the distance the tracked velocity covers in this step.
    const double speed = std::fabs(timeStep_I * Velocity());
    if (speed <= p.lowSpeed) {
        return {p.alphaLowSpeed, p.betaLowSpeed};
    }
    if (speed >= p.highSpeed) {
        return {p.alphaHighSpeed, p.betaHighSpeed};
    }
    const SDoubleRange speeds(p.lowSpeed, p.highSpeed);
    // Between the two speeds, each gain is scaled from its low-speed value to its high-speed
    // value.
    return {MathUtilities::ScaleToNewRange(speed, speeds, SDoubleRange(p.alphaLowSpeed, p.alphaHighSpeed)),
            MathUtilities::ScaleToNewRange(speed, speeds, SDoubleRange(p.betaLowSpeed, p.betaHighSpeed))};
}

// ---- CProbabilisticFilter -------------------------------------------------------------

std::shared_ptr<CProbabilisticFilter> CProbabilisticFilter::Create(const Sigmas& sigmas_I, double initialVariance_I,
                                                                   const std::string& name_I)
{
    return std::make_shared<CProbabilisticFilter>(sigmas_I, initialVariance_I, name_I);
}

int CProbabilisticFilter::FilterValue(int value_I, unsigned char)
{
    mLastInput = value_I;
    if (mFirst) {
        mFirst = false;
        mEstimate = value_I;
        // The first sample seeds the estimate with the initial variance.
        mVariance = mInitialVariance;
        return RoundToInt(mEstimate);
    }
    const double innovation = value_I - mEstimate;
    // The prior variance grows by sigma[1] and by sigma[2] times the squared innovation, so larger
    // jumps raise the gain.
    const double p = mVariance + mSigmas.sigma[1] + mSigmas.sigma[2] * innovation * innovation;
    const double total = mSigmas.sigma[0] + p;
    // No variance at all: the measurement is taken as it is.
    const double gain = total != 0.0 ? p / total : 1.0;
    // Example: variance 1, sigmas {1, 1, 0} and innovation 4 give p = 2 and a gain of 2/3; the
    // estimate moves by 8/3 and the variance becomes 2/3.
    mEstimate += gain * innovation;
    mVariance = (1.0 - gain) * p;
    return RoundToInt(mEstimate);
}

void CProbabilisticFilter::Flush()
{
    mFirst = true;
    mHeight = 0;
    mEstimate = 0.0;
    mVariance = 0.0;
    mLastInput = 0;
}
