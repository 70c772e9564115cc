/*
 * Solves and applies the projective map that carries one four-corner quad onto another, and builds
 * a sensor calibration on top of it. CFourPointMapping::CalculateMatrix sets up a 13-unknown
 * linear system, solves it with InvertMatrix, and stores a 3 x 3 matrix that acts on points
 * written as (1, x, y). Map then divides by the first component. CFourPointCalibration keeps three
 * quads: a logical quad spanning the extents, a device quad (the extents less the margins) and an
 * expected quad. Its mapping sends device or measured corners onto the expected ones. Any failure
 * to solve leaves the identity matrix.
 */
#include "Common/Devices/FourPointCalibration.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/Saturate.h"

#include <boost/numeric/ublas/lu.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace ublas = boost::numeric::ublas;

namespace {

constexpr size_t kUnknowns = 13;

// True only when every stored entry is finite; it rejects results that a nearly singular system
// turns into infinities or NaN.
bool AllFinite(const OrvMatrix& m_I)
{
    return std::all_of(m_I.data().begin(), m_I.data().end(), [](double v) { return std::isfinite(v); });
}

} // namespace

bool InvertMatrix(OrvMatrix& a_IO, OrvMatrix& inverse_O)
{
    const size_t n = a_IO.size1();
    // Set before any check, so every false return leaves the identity in inverse_O, the non-square
    // case included.
    inverse_O = ublas::identity_matrix<double>(n);
    if (a_IO.size2() != n) {
        return false;
    }
    ublas::permutation_matrix<size_t, std::vector<size_t>> pivots(n);
    try {
        // A nonzero result means a zero pivot was met; a_IO then holds a partial factorisation,
        // not the input.
        if (ublas::lu_factorize(a_IO, pivots) != 0) {
            return false;
        }
        // Solving against the identity's columns turns inverse_O into the inverse.
        ublas::lu_substitute(a_IO, pivots, inverse_O);
    } catch (const std::exception&) {
        inverse_O = ublas::identity_matrix<double>(n);
        return false;
    }
    if (!AllFinite(inverse_O)) {
        inverse_O = ublas::identity_matrix<double>(n);
        return false;
    }
    return true;
}

std::string MatrixTrace(const OrvMatrix& matrix_I)
{
    std::string text;
    char value[32];
    for (size_t r = 0; r < matrix_I.size1(); ++r) {
        for (size_t c = 0; c < matrix_I.size2(); ++c) {
            // Values after a row's first are preceded by a space; a 2 x 2 identity prints as "1
            // 0", newline, "0 1", newline.
            std::snprintf(value, sizeof value, c == 0 ? "%.3g" : " %.3g", matrix_I(r, c));
            text += value;
        }
        text += '\n';
    }
    return text;
}

// ---- mapping ---------------------------------------------------------------------------

CFourPointMapping::CFourPointMapping() : mMatrix(ublas::identity_matrix<double>(3)) {}

CFourPointMapping::CFourPointMapping(const SMappingQuad& from_I, const SMappingQuad& to_I)
{
    Set(from_I, to_I);
}

void CFourPointMapping::Set(const SMappingQuad& from_I, const SMappingQuad& to_I)
{
    mFrom = from_I;
    mTo = to_I;
    CalculateMatrix();
}

bool CFourPointMapping::IsIdentity() const
{
    return mFrom.IsZero() || mTo.IsZero() || mFrom == mTo;
}

void CFourPointMapping::CalculateMatrix()
{
    // Reset first so that each early return below leaves the identity map.
    mMatrix = ublas::identity_matrix<double>(3);
    if (IsIdentity()) {
        return;
    }
    // Corners from the lower left, counter-clockwise.
    const SPoint from[4] = {mFrom.lowerLeft, mFrom.lowerRight, mFrom.upperRight, mFrom.upperLeft};
    const SPoint to[4] = {mTo.lowerLeft, mTo.lowerRight, mTo.upperRight, mTo.upperLeft};

    // Unknowns: the nine entries, then one homogeneous weight per corner.
    OrvMatrix a = ublas::zero_matrix<double>(kUnknowns, kUnknowns);
    // Each corner gives three rows, one per matrix row k. Entries (k,0..2) dotted with (1, x, y)
    // equal the corner's weight times component k of (1, X, Y) of the target corner. Rows 0-3 hold
    // k = 0, rows 4-7 hold k = 1 and rows 8-11 hold k = 2.
    for (size_t i = 0; i < 4; ++i) {
        const double x = from[i].x;
        const double y = from[i].y;
        const double weight[3] = {1.0, static_cast<double>(to[i].x), static_cast<double>(to[i].y)};
        for (size_t k = 0; k < 3; ++k) {
            const size_t row = 4 * k + i;
            a(row, 3 * k) = 1.0;
            a(row, 3 * k + 1) = x;
            a(row, 3 * k + 2) = y;
            a(row, 9 + i) = -weight[k];
        }
        // Row 12 makes the four weights sum to one, fixing the scale that a projective map leaves
        // free; b carries that 1.
        a(12, 9 + i) = 1.0;
    }
    OrvMatrix b = ublas::zero_matrix<double>(kUnknowns, 1);
    b(12, 0) = 1.0;

    OrvMatrix inverse;
    if (!InvertMatrix(a, inverse)) {
        return;
    }
    // u lists the nine entries row by row, then the four weights; only the first nine are kept.
    const OrvMatrix u = ublas::prod(inverse, b);
    if (!AllFinite(u)) {
        return;
    }
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            mMatrix(r, c) = u(3 * r + c, 0);
        }
    }
}

SDoublePoint CFourPointMapping::Map(const SDoublePoint& p_I) const
{
    // The homogeneous weight comes first, matching the layout of the rows built in
    // CalculateMatrix.
    ublas::c_vector<double, 3> v;
    v(0) = 1.0;
    v(1) = p_I.x;
    v(2) = p_I.y;
    const ublas::c_vector<double, 3> z = ublas::prod(mMatrix, v);
    // A point the quad a peer measured sends to infinity stays where it is:
    // the quad is the peer's, not a fault of ours.
    if (z(0) == 0.0) {
        return p_I;
    }
    const SDoublePoint mapped(z(1) / z(0), z(2) / z(0));
    if (std::isnan(mapped.x) || std::isnan(mapped.y)) {
        return p_I;
    }
    return mapped;
}

// ---- calibration -----------------------------------------------------------------------

void CFourPointCalibration::Init(const SPoint& extents_I, const SPoint& upperLeftMargin_I,
                                 const SPoint& lowerRightMargin_I)
{
    // Order matters: ResetCalibration reads the quads that ResetSize has just set.
    ResetSize(extents_I, upperLeftMargin_I, lowerRightMargin_I);
    ResetCalibration();
}

void CFourPointCalibration::ResetSize(const SPoint& extents_I, const SPoint& upperLeftMargin_I,
                                      const SPoint& lowerRightMargin_I)
{
    mLogical = SMappingQuad(extents_I);
    // Computed in 64 bits, then saturated to int32. For example, extents (1000, 800) with margins
    // (10, 20) and (30, 40) give a device quad from (10, 20) to (970, 760).
    mDevice = SMappingQuad(upperLeftMargin_I, SPoint(SaturateInt64ToInt32(int64_t{extents_I.x} - lowerRightMargin_I.x),
                                                     SaturateInt64ToInt32(int64_t{extents_I.y} - lowerRightMargin_I.y)));
}

void CFourPointCalibration::ResetCalibration()
{
    // Drops any intermediate expected quad and maps the margin-inset device quad onto the full
    // logical quad.
    mExpected = mLogical;
    mMapping.Set(mDevice, mExpected);
}

void CFourPointCalibration::SetCalibration(const SMappingQuad& measured_I)
{
    // Measured corners go to the current expected quad, which SetIntermidateExpected may have
    // replaced since the last reset.
    mMapping.Set(measured_I, mExpected);
}

SPoint CFourPointCalibration::CalibratePoint(const SPoint& p_I) const
{
    if (!IsCalibrationSet()) {
        return p_I;
    }
    // Rounded half away from zero, then kept on the sensor.
    const SPoint mapped = mMapping.Map(SDoublePoint(p_I)).AsPoint();
    const SPoint& extents = mLogical.lowerRight;
    // Clipped to the range 0 to the logical extents on each axis.
    return SPoint(MathUtilities::ClipToRange(mapped.x, SRange(0, extents.x)),
                  MathUtilities::ClipToRange(mapped.y, SRange(0, extents.y)));
}
