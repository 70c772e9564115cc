#pragma once

#include "Common/Devices/ImageLabeling.h"

#include <vector>

// A hand-built capacitive image, every cell 0 until set.
class SensorImage {
public:
    SensorImage() : mCells(kImgColumns * kImgRows, 0) {}

    SensorImage& Set(int x, int y, short value)
    {
        mCells[y * kImgColumns + x] = value;
        return *this;
    }

    SensorImage& Fill(int x0, int y0, int x1, int y1, short value)
    {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                Set(x, y, value);
            }
        }
        return *this;
    }

    // A fingertip: one peak cell, its edge neighbours at 120 and its
    // corners at 80.
    SensorImage& Finger(int x, int y, short peak = 200)
    {
        Fill(x - 1, y - 1, x + 1, y + 1, 80);
        Set(x - 1, y, 120).Set(x + 1, y, 120).Set(x, y - 1, 120).Set(x, y + 1, 120);
        return Set(x, y, peak);
    }

    // A flat ridge from x0 to x1 on row y: the shape of fingers that touch.
    SensorImage& Ridge(int x0, int x1, int y)
    {
        Fill(x0 - 1, y - 1, x1 + 1, y + 1, 80);
        Fill(x0, y - 1, x1, y + 1, 120);
        Set(x0 - 1, y, 120).Set(x1 + 1, y, 120);
        return Fill(x0, y, x1, y, 200);
    }

    const short* data() const { return mCells.data(); }

private:
    std::vector<short> mCells;
};

// Centre of a region whose weight sits on one cell.
constexpr int CentreX(int column)
{
    return column * kImgUnitsPerCell + kImgCentreOffsetX;
}

constexpr int CentreY(int row)
{
    return row * kImgUnitsPerCell + kImgCentreOffsetY;
}
