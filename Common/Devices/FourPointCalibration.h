#pragma once

// The numeric checks uBLAS runs in debug builds recompute every
// factorisation and throw when a badly conditioned one drifts: a measured
// quad from the control panel is no reason for an exception.
#ifndef BOOST_UBLAS_TYPE_CHECK
#define BOOST_UBLAS_TYPE_CHECK 0
#endif

#include "Common/Foundation/Geometry.h"

#include <boost/numeric/ublas/matrix.hpp>

#include <string>
#include <vector>

// On std::vector storage: uBLAS's own array builds its elements through
// allocator members that C++20 removed.
using OrvMatrix = boost::numeric::ublas::matrix<double, boost::numeric::ublas::row_major, std::vector<double>>;

// Inverts a square matrix by LU factorisation with partial pivoting; a is
// factorised in place. False, with inverse the identity, when a is
// singular (or not square, or the inverse is not finite).
bool InvertMatrix(OrvMatrix& a_IO, OrvMatrix& inverse_O);

// The rows of a matrix, values separated by spaces, three significant digits.
std::string MatrixTrace(const OrvMatrix& matrix_I);

// The projective map that sends the four corners of one quad onto those of
// another.
class CFourPointMapping {
public:
    CFourPointMapping();
    CFourPointMapping(const SMappingQuad& from_I, const SMappingQuad& to_I);

    void Set(const SMappingQuad& from_I, const SMappingQuad& to_I);
    // A zero quad on either side, or the same quad on both: nothing to map.
    bool IsIdentity() const;
    // The point unchanged where the map has no finite image of it.
    SDoublePoint Map(const SDoublePoint& p_I) const;

    const SMappingQuad& From() const { return mFrom; }
    const SMappingQuad& To() const { return mTo; }
    double Entry(unsigned row_I, unsigned col_I) const { return mMatrix(row_I, col_I); }

private:
    void CalculateMatrix();

    // 3 x 3 and fixed in size, so mapping a point never allocates.
    boost::numeric::ublas::c_matrix<double, 3, 3> mMatrix;
    SMappingQuad mFrom;
    SMappingQuad mTo;
};

// Calibration of an absolute sensor by four measured points: measured
// corners go where the targets were expected, and results stay on the sensor.
class CFourPointCalibration {
public:
    void Init(const SPoint& extents_I, const SPoint& upperLeftMargin_I, const SPoint& lowerRightMargin_I);
    void ResetSize(const SPoint& extents_I, const SPoint& upperLeftMargin_I, const SPoint& lowerRightMargin_I);
    void ResetCalibration();
    void SetCalibration(const SMappingQuad& measured_I);
    void SetIntermidateExpected(const SMappingQuad& expected_I) { mExpected = expected_I; }
    const SMappingQuad& IntermidateExpectedQuad() const { return mExpected; }
    bool IsCalibrationSet() const { return !mMapping.IsIdentity(); }
    SPoint CalibratePoint(const SPoint& p_I) const;

    const SMappingQuad& LogicalQuad() const { return mLogical; }
    const SMappingQuad& DeviceQuad() const { return mDevice; }
    const CFourPointMapping& Mapping() const { return mMapping; }

private:
    SMappingQuad mLogical;
    SMappingQuad mDevice;
    CFourPointMapping mMapping;
    SMappingQuad mExpected;
};
