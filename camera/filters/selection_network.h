// Compare-exchange networks built at compile time: sorting, and selecting one rank of n values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Quorvex {

// Which outputs of a compare-exchange are used: both, or only the smaller or the larger.
enum class Keep : uint8_t { Both, Min, Max };

struct Exchange {
    uint8_t low;
    uint8_t high;
    Keep keep;
};

constexpr size_t kMaxExchanges = 256;

struct Network {
    std::array<Exchange, kMaxExchanges> steps{};
    size_t size = 0;
};

// Batcher's odd-even merge sort of n values (n <= 32). It is built for the next power of two
// and keeps only the exchanges within the first n positions: the others would meet padding
// of +infinity, which stays where it is, so they exchange nothing.
constexpr Network sortingNetwork(int n) {
    int padded = 1;
    while (padded < n) padded *= 2;
    Network network;
    for (int p = 1; p < padded; p *= 2) {
        for (int k = p; k >= 1; k /= 2) {
            for (int j = k % p; j + k < padded; j += 2 * k) {
                for (int i = 0; i < k && i + j + k < n; ++i) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        network.steps[network.size++] = {static_cast<uint8_t>(i + j),
                                                         static_cast<uint8_t>(i + j + k),
                                                         Keep::Both};
                    }
                }
            }
        }
    }
    return network;
}

// The exchanges of network that the value left at position `rank` depends on; an exchange of
// which only one output is used computes only that one.
constexpr Network selectionNetwork(const Network &sorting, int rank) {
    std::array<bool, 32> used{};
    used[rank] = true;
    std::array<Exchange, kMaxExchanges> reversed{};
    size_t kept = 0;
    for (size_t s = sorting.size; s-- > 0;) {
        const Exchange e = sorting.steps[s];
        if (!used[e.low] && !used[e.high]) continue;
        const Keep keep = used[e.low] && used[e.high] ? Keep::Both
                          : used[e.low]               ? Keep::Min
                                                      : Keep::Max;
        reversed[kept++] = {e.low, e.high, keep};
        used[e.low] = used[e.high] = true;
    }
    Network network;
    for (size_t s = kept; s-- > 0;) network.steps[network.size++] = reversed[s];
    return network;
}

// The smaller and the larger of two values, exact, with a NaN-free order (x86 minps and
// maxps, a compare and select elsewhere).
template <typename T>
inline T smaller(T a, T b) {
    return b < a ? b : a;
}
template <typename T>
inline T larger(T a, T b) {
    return b < a ? a : b;
}

template <const Network &N, size_t... S, typename T>
inline void runExchanges(T *v, std::index_sequence<S...>) {
    (
        [&] {
            constexpr Exchange e = N.steps[S];
            const T a = v[e.low], b = v[e.high];
            if constexpr (e.keep != Keep::Max) v[e.low] = smaller(a, b);
            if constexpr (e.keep != Keep::Min) v[e.high] = larger(a, b);
        }(),
        ...);
}

// Runs network N on v in place: straight-line code, which a loop over pixels vectorises.
template <const Network &N, typename T>
inline void runNetwork(T *v) {
    runExchanges<N>(v, std::make_index_sequence<N.size>());
}

// The networks the filters use: median of 9 and of 25, sort of 8.
inline constexpr Network kSort8 = sortingNetwork(8);
inline constexpr Network kMedian9 = selectionNetwork(sortingNetwork(9), 4);
inline constexpr Network kMedian25 = selectionNetwork(sortingNetwork(25), 12);

}  // namespace Quorvex
