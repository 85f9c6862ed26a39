// The depth filters a chain can run, each with its parameters and their defaults.
#pragma once

#include <string>
#include <variant>

namespace Quorvex {

// Depth where the amplitude (signal strength) is below minimum, or NaN, becomes NaN. Phase
// noise grows as the amplitude falls (sigma ~ sqrt(A + B) / A): at 100 converted-sample units
// a pixel's depth scatters by several centimetres, below it by more than the flying-pixel
// tolerance, and the surface no longer tells from noise.
struct AmplitudeThreshold {
    float minimum = 100.0f;
};

// Depth where the amplitude is at or above limit becomes NaN. A sample clips at code 16368
// and the ambient offset takes up to about 1000 of that headroom, so a clipped pixel reads at
// least full scale minus the offset; 15000 sits just below, above any unsaturated return.
struct SaturationMask {
    float limit = 15000.0f;
};

// A valid pixel with fewer than `agreeing` of its 8 neighbours agreeing with it becomes NaN.
// A neighbour agrees when it lies within the tolerance of the pixel, relative x depth + noise /
// amplitude (the amplitude taken as at least 1): depth noise grows as the signal falls, so weak
// pixels get a wider tolerance. It agrees too when the pixel lies on the straight line from it
// to the opposite neighbour (their second difference within twice the tolerance) and it is no
// further than a tenth of the depth away: a surface seen at a slant. A mixed return at a depth
// edge agrees only with the neighbours along the edge that share its mixture, even when it
// lies a few centimetres from one of the surfaces; a pixel of a surface, tilted or noisy,
// agrees with three (at a convex corner) to eight. NaN neighbours do not agree (an isolated
// pixel in an invalid region goes too). A pixel at the border of the image needs the same
// share of the neighbours it has, rounded up: agreeing x inside / 8.
struct FlyingPixels {
    float relative = 0.012f;
    int agreeing = 3;
    float noise = 22.0f;  // metres x amplitude
};

// The median of the size x size window (3 or 5). A NaN pixel stays NaN; NaN and out-of-image
// neighbours count as the centre's value, so that invalid regions do not pull their edges.
struct Median {
    int size = 3;
};

// The mean of the 3x3 neighbours (the centre among them) within relative x depth of the
// centre: noise is averaged along a surface and never across a depth edge. A NaN pixel stays
// NaN.
struct EdgePreservingSmooth {
    float relative = 0.05f;
};

// Per-pixel exponential average over frames: out = previous + alpha x (depth - previous)
// while the new depth lies within relative x depth of the previous output, else the depth as
// it is (the scene moved there). A NaN pixel resets its history. alpha 0.3 keeps about 0.42
// of the noise (alpha / (2 - alpha) of its variance) on a static scene.
struct Temporal {
    float alpha = 0.3f;
    float relative = 0.05f;
};

// A NaN pixel with at least `minimum` valid neighbours out of 8, all within relative x depth
// of the nearest of them, takes their lower median: a measured value of the surface around
// the hole. Holes at depth edges, whose neighbours disagree, stay holes.
struct FillHoles {
    int minimum = 5;
    float relative = 0.05f;
};

using FilterSpec = std::variant<AmplitudeThreshold, SaturationMask, FlyingPixels, Median,
                                EdgePreservingSmooth, Temporal, FillHoles>;

// Empty when the parameters are usable, else what is wrong with them.
std::string invalidParameters(const FilterSpec &spec);

}  // namespace Quorvex
