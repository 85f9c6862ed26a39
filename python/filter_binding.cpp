// The class DepthFilters: a chain of depth filters built from (name, parameters) pairs, run on
// NumPy arrays in place.
#include "python/filter_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace Quorvex {
namespace {

// The parameters given for one filter, read by name; any left unread is a mistake.
class Parameters {
  public:
    // Call read once for each parameter the filter has, then finish, which judges the dict by the
    // names read until then. The member refers to the caller's dict and does not copy it.
    Parameters(const std::string &filter, const py::dict &given) : filter(filter), given(given) {}

    // Sets value from the parameter of that name, when given: TypeError for a bool or what is
    // not an int (a number, for a float parameter), ValueError for an int that T cannot hold.
    template <typename T>
    void read(const char *name, T &value) {
        // Noted even when the parameter is absent, so that finish can list all the filter takes.
        known.push_back(name);
        // An absent parameter leaves value as it was, which is how the filter's default survives.
        if (!given.contains(name)) return;
        const py::handle item = given[name];
        const std::string what = "parameter " + std::string(name) + " of filter " + filter;
        constexpr bool integral = std::is_integral_v<T>;
        using Limits = std::numeric_limits<T>;
        // Python's bool is a subclass of int, so True would pass as 1 if it were not refused
        // first. A float parameter takes an int too, but an int parameter refuses 3.0 rather than
        // cutting it.
        if (py::isinstance<py::bool_>(item) ||
            !(py::isinstance<py::int_>(item) || (!integral && py::isinstance<py::float_>(item)))) {
            throw py::type_error(what + " must be " + (integral ? "an int" : "a number") +
                                 ", not " + std::string(py::str(item.get_type().attr("__name__"))));
        }
        if constexpr (integral) {
            int overflow = 0;
            // An int beyond 64 bits sets overflow and returns -1 without raising, so number means
            // nothing until overflow is known to be 0.
            const long long number = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
            // Refuses what the cast below would change: for a T of uint16_t, 70000 would otherwise
            // arrive as 4464.
            if (overflow != 0 || number < Limits::min() || number > Limits::max()) {
                const std::string range = "[" + std::to_string(Limits::min()) + ", " +
                                          std::to_string(Limits::max()) + "]";
                const std::string shown =
                    overflow != 0 ? "an int beyond 64 bits" : std::to_string(number);
                throw py::value_error(what + " must lie in " + range + ", not " + shown);
            }
            value = static_cast<T>(number);
        } else {
            const double number = PyFloat_AsDouble(item.ptr());
            // -1.0 is both a valid value and the error return, so only a pending Python error
            // tells them apart. It arises for an int too large for a double, such as 10**400.
            const bool beyondDouble = number == -1.0 && PyErr_Occurred() != nullptr;
            // The pending OverflowError must go before the ValueError below is raised in its
            // place.
            if (beyondDouble) PyErr_Clear();
            // Converting a finite double outside the float range is undefined in C++, so 1e39 is
            // refused here. Infinity and NaN have a float form and pass on to the filter.
            if (beyondDouble || (std::isfinite(number) && std::fabs(number) > Limits::max())) {
                throw py::value_error(what + " lies beyond the numbers a float holds");
            }
            value = static_cast<T>(number);
        }
    }
    // Raises ValueError for a parameter the filter does not have, naming those it has.
    void finish() const {
        for (const auto &entry : given) {
            const std::string name = py::str(entry.first);
            // For a median given size and sizes, size is skipped and sizes is reported, with size
            // named as what the filter takes.
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            std::string takes;
            for (const std::string &k : known) takes += (takes.empty() ? "" : ", ") + k;
            throw py::value_error("filter " + filter + " has no parameter " + name +
                                  " (it takes: " + (takes.empty() ? "none" : takes) + ")");
        }
    }

  private:
    std::string filter;
    py::dict given;
    std::vector<std::string> known;
};

using SpecReader = std::function<FilterSpec(Parameters &)>;

// The filters by the names the module knows them by, each reading its parameters.
const std::map<std::string, SpecReader> &specReaders() {
    // Built once, at the first call. Each reader starts from a default-made filter and overwrites
    // only the parameters given. A new filter needs an entry here and its name in the docstring of
    // DepthFilters; the error for an unknown name lists the map's keys by itself, in alphabetical
    // order.
    static const std::map<std::string, SpecReader> readers = {
        {"amplitude",
         [](Parameters &p) {
             AmplitudeThreshold f;
             p.read("minimum", f.minimum);
             return FilterSpec(f);
         }},
        {"saturation",
         [](Parameters &p) {
             SaturationMask f;
             p.read("limit", f.limit);
             return FilterSpec(f);
         }},
        {"flying",
         [](Parameters &p) {
             FlyingPixels f;
             p.read("relative", f.relative);
             p.read("agreeing", f.agreeing);
             p.read("noise", f.noise);
             return FilterSpec(f);
         }},
        {"median",
         [](Parameters &p) {
             Median f;
             p.read("size", f.size);
             return FilterSpec(f);
         }},
        {"smooth",
         [](Parameters &p) {
             EdgePreservingSmooth f;
             p.read("relative", f.relative);
             return FilterSpec(f);
         }},
        {"temporal",
         [](Parameters &p) {
             Temporal f;
             p.read("alpha", f.alpha);
             p.read("relative", f.relative);
             return FilterSpec(f);
         }},
        {"fill",
         [](Parameters &p) {
             FillHoles f;
             p.read("minimum", f.minimum);
             p.read("relative", f.relative);
             return FilterSpec(f);
         }},
    };
    return readers;
}

// The specs of (name, parameters) pairs; ValueError for an unknown name, parameter or value.
std::unique_ptr<PythonFilterChain> chainOf(
    const std::vector<std::pair<std::string, py::dict>> &filters) {
    std::vector<FilterSpec> specs;
    // Specs keep the order of the pairs, and a name given twice yields two filters.
    for (const auto &[name, given] : filters) {
        const auto reader = specReaders().find(name);
        if (reader == specReaders().end()) {
            std::string names;
            for (const auto &entry : specReaders())
                names += (names.empty() ? "" : ", ") + entry.first;
            throw py::value_error("unknown filter " + name + " (known: " + names + ")");
        }
        Parameters parameters(name, given);
        specs.push_back(reader->second(parameters));
        // Must follow the reader: before its read calls no name is known, and every parameter
        // given would be refused.
        parameters.finish();
    }
    // Parameters has checked only types and whether a number fits its field. What the chain's
    // constructor refuses with std::invalid_argument becomes a ValueError with the same text.
    try {
        return std::make_unique<PythonFilterChain>(std::move(specs));
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
}

// A C-contiguous 2-D float32 array, else ValueError naming the argument and what is wrong.
py::array checkedImage(const py::handle &object, const char *name, bool written) {
    // Lists and the like are refused, not converted: a conversion would make a new array, and
    // filtering in place would never reach the caller's data.
    if (!py::isinstance<py::array>(object)) {
        throw py::value_error(std::string(name) + " must be a numpy.ndarray of float32");
    }
    auto array = py::reinterpret_borrow<py::array>(object);
    // Compares the whole dtype, so float64 is refused, and so is float32 in foreign byte order.
    if (!array.dtype().equal(py::dtype::of<float>())) {
        throw py::value_error(std::string(name) + " must have dtype float32, not " +
                              std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 2) {
        throw py::value_error(std::string(name) + " must be 2-D, not " +
                              std::to_string(array.ndim()) + "-D");
    }
    // The chain gets a bare pointer with width and height and no strides, so a view such as a[:,
    // ::2] would be read at the wrong places.
    if (!(array.flags() & py::array::c_style)) {
        throw py::value_error(std::string(name) + " must be C-contiguous");
    }
    if (written && !array.writeable()) throw py::value_error(std::string(name) + " is read-only");
    return array;
}

void apply(PythonFilterChain &filters, const py::handle &depthObject,
           const py::handle &amplitudeObject) {
    // These two objects hold references of their own, which keep the pixel memory alive while
    // other Python threads run.
    py::array depth = checkedImage(depthObject, "depth", true);
    const py::array amplitude = checkedImage(amplitudeObject, "amplitude", false);
    if (depth.shape(0) != amplitude.shape(0) || depth.shape(1) != amplitude.shape(1)) {
        throw py::value_error("depth and amplitude must have the same shape");
    }
    // Checked before the sides become the chain's ints, which would cut them short.
    if (depth.shape(0) > kLargestFilteredSide || depth.shape(1) > kLargestFilteredSide) {
        throw py::value_error("depth of shape (" + std::to_string(depth.shape(0)) + ", " +
                              std::to_string(depth.shape(1)) + ") is too large to filter: " +
                              "each side at most " + std::to_string(kLargestFilteredSide));
    }
    // Rows come first in NumPy: an array of shape (180, 240) has height 180 and width 240.
    const auto height = static_cast<int>(depth.shape(0));
    const auto width = static_cast<int>(depth.shape(1));
    // Both pointers are taken while the GIL is still held; below the release no Python object may
    // be touched.
    auto *depthData = static_cast<float *>(depth.mutable_data());
    const auto *amplitudeData = static_cast<const float *>(amplitude.data());
    // The GIL goes before the lock is taken. A thread waiting for turn with the GIL in hand would
    // block the one that holds turn and needs the GIL to return. On leaving, the order reverses:
    // turn is unlocked first, then the GIL is taken back.
    py::gil_scoped_release unlocked;
    // One frame at a time: calls on the same chain share its temporal history, while separate
    // chains run side by side.
    std::lock_guard<std::mutex> guard(filters.turn);
    filters.chain.apply(depthData, amplitudeData, width, height);
}

}  // namespace

// The Python object owns its chain, since the unique_ptr from chainOf is the holder that class_
// uses by default.
void defineDepthFilters(py::module_ &module) {
    py::class_<PythonFilterChain> filters(module, "DepthFilters");
    // For code that refuses an array before it copies it.
    filters.attr("LARGEST_SIDE") = kLargestFilteredSide;
    filters
        .def(py::init(&chainOf), py::arg("filters"),
             "A chain of depth filters, run in the order given: (name, parameters) pairs, the "
             "names amplitude, saturation, flying, median, smooth, temporal and fill. "
             "ValueError for an unknown name or parameter or a value out of range.")
        .def("apply", &apply, py::arg("depth"), py::arg("amplitude"),
             "Filters depth in place (invalid pixels become NaN) with amplitude read: both "
             "C-contiguous 2-D float32 arrays of one shape, depth writable, neither side above "
             "LARGEST_SIDE, else ValueError. "
             "Other threads run meanwhile.")
        .def(
            "reset",
            [](PythonFilterChain &filters) {
                // Same order as in apply, for the same reason. A reset called during a frame waits
                // until that frame is done.
                py::gil_scoped_release unlocked;
                std::lock_guard<std::mutex> guard(filters.turn);
                filters.chain.reset();
            },
            "Forgets the temporal history: the next frame passes the temporal filters as it is.");
}

}  // namespace Quorvex
