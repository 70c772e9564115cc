#pragma once

// One-dimensional integer smoothing filters with one interface. The jitter
// stage averages with CFixedDepthFilter; the others are kept for models that
// want a different trade of lag against steadiness.

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvAssert.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IFilter {
public:
    IFilter() = default;
    virtual ~IFilter() = default;
    IFilter(const IFilter&) = delete;
    IFilter& operator=(const IFilter&) = delete;

    virtual void SetDepth(unsigned short depth_I) = 0;
    // One sample in, the smoothed value out; timeStep is in samples.
    virtual int FilterValue(int value_I, unsigned char timeStep_I) = 0;
    // The value the filter would give steps ahead (0: its last output).
    virtual int InterpolateValue(unsigned char steps_I) = 0;
    // Starts afresh; the depth stays.
    virtual void Flush() = 0;
    // Hover height, for filters that adapt to it.
    virtual void SetHeight(unsigned char height_I) = 0;
};

namespace SmoothingMath {

// Rounded half away from zero into the int range; a value that is not a
// number gives 0, so no division gone wrong reaches a position.
int RoundToInt(double value_I);
// Truncated toward zero into the int range; not a number gives 0.
int32_t TruncToInt32(double value_I);

} // namespace SmoothingMath

// Moving average over the last `depth` samples, summed in 64 bits and
// truncated toward zero; fewer than two samples pass through.
class CFixedDepthFilter : public IFilter {
public:
    static std::shared_ptr<CFixedDepthFilter> Create(const std::string& name_I);
    explicit CFixedDepthFilter(std::string name_I) : mName(std::move(name_I)) {}

    void SetDepth(unsigned short depth_I) override;
    // In line: the jitter stage runs two per finger per frame.
    int FilterValue(int value_I, unsigned char) override
    {
        mZeroDepthValue = value_I;
        if (mDataBuffer.empty()) {
            return value_I;
        }
        // Sums of this many samples stay far inside 32 bits; larger inputs are
        // averaged all the same (the sum is 64 bits wide).
        ORV_ASSERT_TEXT(mZeroDepthValue < mHighestInput,
                        "mZeroDepthValue < (((SINT32)0x7FFFFFFF) / ((SINT32)mDataBuffer.size() * 2))");
        ORV_ASSERT_TEXT(mZeroDepthValue > mLowestInput,
                        "mZeroDepthValue > (((SINT32)0x80000000) / ((SINT32)mDataBuffer.size() * 2))");
        int32_t& slot = mDataBuffer[mWriteIndex];
        if (mCurrentDepth < mDataBuffer.size()) {
            ++mCurrentDepth;
        } else {
            mSum -= slot; // the oldest sample gives way
        }
        slot = value_I;
        mSum += value_I;
        mWriteIndex = (mWriteIndex + 1 == mDataBuffer.size()) ? 0 : mWriteIndex + 1;
        if (mCurrentDepth < 2) {
            return value_I;
        }
        mLastAverage = static_cast<int32_t>(mSum / static_cast<int64_t>(mCurrentDepth));
        return mLastAverage;
    }
    int InterpolateValue(unsigned char) override { return mCurrentDepth < 2 ? mZeroDepthValue : mLastAverage; }
    // The buffer keeps its size and contents; only the count restarts.
    void Flush() override;
    void SetHeight(unsigned char) override {}

    size_t Depth() const { return mDataBuffer.size(); }
    size_t CurrentDepth() const { return mCurrentDepth; }
    // The sample `offset` places back from the newest (offset <= 0).
    int GetRelativeValue(short offset_I) const;
    const std::string& Name() const { return mName; }

private:
    size_t mCurrentDepth = 0;
    // The inputs whose sums stay far inside 32 bits at this depth.
    int64_t mHighestInput = 0;
    int64_t mLowestInput = 0;
    int32_t mZeroDepthValue = 0;
    int32_t mLastAverage = 0;
    size_t mWriteIndex = 0;
    // Of the samples held (the first mCurrentDepth, or all once full).
    int64_t mSum = 0;
    std::vector<int32_t> mDataBuffer;
    std::string mName;
};

// Passes every value through.
class CNoOpFilter : public IFilter {
public:
    static std::shared_ptr<CNoOpFilter> Create(const std::string& name_I);
    explicit CNoOpFilter(std::string name_I) : mName(std::move(name_I)) {}

    void SetDepth(unsigned short) override {}
    int FilterValue(int value_I, unsigned char) override { return mLast = value_I; }
    int InterpolateValue(unsigned char) override { return mLast; }
    void Flush() override { mLast = 0; }
    void SetHeight(unsigned char) override {}

private:
    int mLast = 0;
    std::string mName;
};

// The sample from half the held depth ago: a pure delay, no averaging.
class CDelayFilter : public CFixedDepthFilter {
public:
    static std::shared_ptr<CDelayFilter> Create(const std::string& name_I);
    explicit CDelayFilter(std::string name_I) : CFixedDepthFilter(std::move(name_I)) {}

    int FilterValue(int value_I, unsigned char timeStep_I) override;
};

// Averages over a depth that grows with hover height (jitter grows with it)
// and falls back to the base depth when the signal moves faster than the
// jitter expected at that height.
class CHeightVariableFilter : public CFixedDepthFilter {
public:
    struct CParameters {
        struct {
            double minimum = 0.0;
            double maximum = 0.0;
        } mJitter; // expected jitter at the lowest and the highest height
        struct {
            int32_t minimum = 0;
            int32_t maximum = 0;
        } mHeight;
    };

    static std::shared_ptr<CHeightVariableFilter> Create(const CParameters& parameters_I, const std::string& name_I);
    CHeightVariableFilter(const CParameters& parameters_I, std::string name_I);

    void SetDepth(unsigned short depth_I) override;
    int FilterValue(int value_I, unsigned char timeStep_I) override;
    int InterpolateValue(unsigned char steps_I) override;
    void Flush() override;
    void SetHeight(unsigned char height_I) override;

    unsigned short VariableDepth() const { return mVariableDepth; }

private:
    unsigned short TargetDepth(int height_I) const;
    double JitterAt(int height_I) const;

    CParameters mParameters;
    double mJitterRatio = 1.0;
    int32_t mLastVariableAverage = 0;
    unsigned short mBaseDepth = 0;
    unsigned short mVariableDepth = 0;
    unsigned char mCurrentHeight = 0;
};

// Alpha-beta tracker: a position and a velocity corrected by the residual.
class CAlphaBetaFilter : public IFilter {
public:
    struct CParameters {
        double alpha = 0.0;
        double beta = 0.0;
    };

    static std::shared_ptr<CAlphaBetaFilter> Create(const CParameters& parameters_I, const std::string& name_I);
    CAlphaBetaFilter(const CParameters& parameters_I, std::string name_I)
        : mParameters(parameters_I), mName(std::move(name_I))
    {
    }

    void SetDepth(unsigned short) override {}
    int FilterValue(int value_I, unsigned char timeStep_I) override;
    int InterpolateValue(unsigned char steps_I) override;
    void Flush() override;
    void SetHeight(unsigned char) override {}

protected:
    // The gains for this step; the base keeps them fixed.
    virtual CParameters GainsFor(double timeStep_I) const { return mParameters; }
    double Velocity() const { return mVelocity; }

private:
    CParameters mParameters;
    bool mFirst = true;
    double mVelocity = 0.0;
    double mPosition = 0.0;
    int mLastInput = 0;
    std::string mName;
};

// Alpha-beta tracker whose gains slide from the low-speed pair to the
// high-speed pair with the distance the last velocity covers in a step.
class CAlphaBetaVelocityFilter : public CAlphaBetaFilter {
public:
    struct CParameters {
        double alphaLowSpeed = 0.0;
        double alphaHighSpeed = 0.0;
        double betaLowSpeed = 0.0;
        double betaHighSpeed = 0.0;
        double lowSpeed = 0.0;
        double highSpeed = 0.0;
    };

    static std::shared_ptr<CAlphaBetaVelocityFilter> Create(const CParameters& parameters_I,
                                                            const std::string& name_I);
    CAlphaBetaVelocityFilter(const CParameters& parameters_I, std::string name_I);

protected:
    CAlphaBetaFilter::CParameters GainsFor(double timeStep_I) const override;

private:
    CParameters mSpeedParameters;
};

// A scalar Kalman-like estimate whose process noise grows with the square
// of the innovation, so real moves are followed quickly.
class CProbabilisticFilter : public IFilter {
public:
    // Only the first three are used: measurement variance, process variance
    // and innovation factor.
    struct Sigmas {
        double sigma[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    };

    static std::shared_ptr<CProbabilisticFilter> Create(const Sigmas& sigmas_I, double initialVariance_I,
                                                        const std::string& name_I);
    CProbabilisticFilter(const Sigmas& sigmas_I, double initialVariance_I, std::string name_I)
        : mSigmas(sigmas_I), mInitialVariance(initialVariance_I), mName(std::move(name_I))
    {
    }

    void SetDepth(unsigned short) override {}
    int FilterValue(int value_I, unsigned char timeStep_I) override;
    int InterpolateValue(unsigned char) override { return SmoothingMath::RoundToInt(mEstimate); }
    void Flush() override;
    void SetHeight(unsigned char height_I) override { mHeight = height_I; }

private:
    Sigmas mSigmas;
    double mInitialVariance;
    bool mFirst = true;
    unsigned char mHeight = 0;
    double mEstimate = 0.0;
    double mVariance = 0.0;
    int mLastInput = 0;
    std::string mName;
};
