// Which parameters each depth filter accepts.
#include "camera/filters/filter_specs.h"

#include <cstdio>

namespace Quorvex {
namespace {

// Checks a filter's parameters against closed ranges and words the complaint, an empty string
// meaning that all are accepted. A visitor picks the checks for the filter's type, and the first
// parameter out of range ends them, so a message names just one. Numbers are printed in short
// form, as in "relative must lie in [0, 1], not 1.5".
std::string shortly(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Empty when value lies in [low, high] (NaN never does), else the complaint.
std::string outside(const char *name, double value, double low, double high) {
    if (value >= low && value <= high) return {};
    return std::string(name) + " must lie in [" + shortly(low) + ", " + shortly(high) + "], not " +
           shortly(value);
}

// Bounds parameters that have no natural maximum; it fits in a float and keeps infinity out.
constexpr double kLargest = 1e30;

struct Checker {
    std::string operator()(const AmplitudeThreshold &f) const {
        return outside("minimum", f.minimum, 0, kLargest);
    }
    std::string operator()(const SaturationMask &f) const {
        return outside("limit", f.limit, 0, kLargest);
    }
    std::string operator()(const FlyingPixels &f) const {
        std::string bad = outside("relative", f.relative, 0, 1);
        if (bad.empty()) bad = outside("noise", f.noise, 0, kLargest);
        return bad.empty() ? outside("agreeing", f.agreeing, 0, 8) : bad;
    }
    std::string operator()(const Median &f) const {
        // The chain runs the 5x5 median for any size other than 3, so other sizes must stop here.
        return f.size == 3 || f.size == 5 ? "" : "size must be 3 or 5, not " + shortly(f.size);
    }
    std::string operator()(const EdgePreservingSmooth &f) const {
        return outside("relative", f.relative, 0, 1);
    }
    std::string operator()(const Temporal &f) const {
        std::string bad = outside("alpha", f.alpha, 0, 1);
        return bad.empty() ? outside("relative", f.relative, 0, 1) : bad;
    }
    std::string operator()(const FillHoles &f) const {
        // At least 1, because with no valid neighbour the lowest sorted value is +infinity, which
        // a minimum of 0 could write into the hole.
        std::string bad = outside("minimum", f.minimum, 1, 8);
        return bad.empty() ? outside("relative", f.relative, 0, 1) : bad;
    }
};

}  // namespace

std::string invalidParameters(const FilterSpec &spec) { return std::visit(Checker{}, spec); }

}  // namespace Quorvex
