// The worst case of Lua's backtracking pattern matcher, so that a search that could run for
// hours is refused before it starts. Only an item followed by '*', '+', '-' or '?' makes the
// matcher backtrack: it tries the rest of the pattern from each subject position that item
// can end at, never before where it began. A search with K such items thus follows at most
// as many paths as there are rising sequences of K + 1 positions (its start and where each
// item ends), C(n + K + 1, K + 1) in a subject of n bytes, one position fewer when anchored;
// paths cut short after fewer items add at most K times as many. Along each path the
// pattern is walked once, each set read again per backtracking item, and a '%b' or a back
// reference may scan the whole subject.
#include <algorithm>

#include "usbcam/script_sandbox.h"

namespace {

// Beyond this the estimate is refused anyway; stopping there keeps it cheap.
constexpr double kHopeless = 1e30;

struct PatternShape {
    bool anchored = false;
    double backtracking = 0;  // items followed by '*', '+', '-' or '?'
    double scans = 0;         // '%b' and back references
};

// The end of the single-character item at i: a class escape, a set or one character. A
// malformed item ends the pattern, where the matcher itself reports it.
size_t itemEnd(const char *pattern, size_t size, size_t i) {
    if (pattern[i] == '%') return std::min(i + 2, size);
    if (pattern[i] != '[') return i + 1;
    if (++i < size && pattern[i] == '^') ++i;
    do {  // the first character of a set may be ']' itself
        if (i >= size) return size;
        if (pattern[i++] == '%') ++i;
    } while (i < size && pattern[i] != ']');
    return std::min(i + 1, size);
}

PatternShape shapeOf(const char *pattern, size_t size, bool anchors) {
    PatternShape shape;
    size_t i = 0;
    if (anchors && size > 0 && pattern[0] == '^') {
        shape.anchored = true;
        i = 1;
    }
    while (i < size) {
        const char c = pattern[i];
        const char next = i + 1 < size ? pattern[i + 1] : '\0';
        if (c == '(' || c == ')') {
            ++i;
        } else if (c == '%' && next == 'b') {
            ++shape.scans;
            i += 4;
        } else if (c == '%' && next >= '0' && next <= '9') {
            ++shape.scans;
            i += 2;
        } else if (c == '%' && next == 'f') {
            i = i + 2 < size ? itemEnd(pattern, size, i + 2) : size;
        } else {
            i = itemEnd(pattern, size, i);
            if (i < size && (pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '-' ||
                             pattern[i] == '?')) {
                ++shape.backtracking;
                ++i;
            }
        }
    }
    return shape;
}

// C(a + b, b), the number of ways to pick b positions, with repeats, out of a + 1.
double choices(double a, double b) {
    double result = 1;
    const double fewer = std::min(a, b), more = std::max(a, b);
    for (double i = 1; i <= fewer && result < kHopeless; ++i) result *= (more + i) / i;
    return result;
}

}  // namespace

double patternSteps(const char *pattern, size_t patternBytes, size_t subjectBytes, bool anchors) {
    const PatternShape shape = shapeOf(pattern, patternBytes, anchors);
    const double n = static_cast<double>(subjectBytes);
    const double k = shape.backtracking;
    const double paths = choices(n, shape.anchored ? k : k + 1);
    const double walk = (k + 4) * (static_cast<double>(patternBytes) + 1) + n * shape.scans;
    return (k + 1) * paths * walk;
}
