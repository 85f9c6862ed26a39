// Integers and lists as configuration values give them, and what is wrong with bad ones.
#include "config_parser/number_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvex::config_parser {
namespace {

constexpr NumberFault kNone = NumberFault::kNone;
constexpr NumberFault kTrailing = NumberFault::kTrailingText;
constexpr NumberFault kNoDigits = NumberFault::kNoDigits;
constexpr NumberFault kOutOfRange = NumberFault::kOutOfRange;

constexpr NumberFault kNegative = NumberFault::kNegative;
// The width in bits comes first, then whether the field takes a sign: kU8 holds 0 to 255, kS8
// holds -128 to 127.
constexpr Field kU8{8, false};
constexpr Field kU16{16, false};
constexpr Field kU32{32, false};
constexpr Field kS8{8, true};
constexpr Field kS32{32, true};
constexpr Field kS64{64, true};

// The rows fix how far a number reaches and which fault wins. "010" is decimal 10, not octal.
// Hexadecimal is not read after a minus, so " -0x10" gives 0 and leaves "x10" as trailing text.
// Blanks after a number are no fault, but "1e3" stops at 1. In a field without sign the minus is
// judged before the size, so "-99999999999999999999" is kNegative and not kOutOfRange. Sixteen
// hexadecimal F digits are out of range for 64 signed bits and do not wrap to -1.
TEST(NumberReading, Integers) {
    const struct {
        const char *text;
        Field field;
        std::int64_t value;  // checked only when the fault keeps the number
        NumberFault fault;
    } cases[] = {
        {"52", kU32, 52, kNone},
        {"0x34", kU32, 0x34, kNone},
        {"  0X1f", kU32, 0x1F, kNone},
        {"010", kU32, 10, kNone},
        {"-1", kS32, -1, kNone},
        {"12 ", kU32, 12, kNone},
        {"12abc", kU32, 12, kTrailing},
        {"1e3", kU32, 1, kTrailing},
        {" -0x10", kS32, 0, kTrailing},
        {"0x", kU32, 0, kTrailing},
        // Without digits a value reads as 0, as the format always read it.
        {"abc", kU32, 0, kNoDigits},
        {"zz", kU32, 0, kNoDigits},
        {"", kU32, 0, kNoDigits},
        {"-", kU32, 0, kNoDigits},
        // A field without sign takes no negative number: it would wrap to one nobody wrote.
        {"-1", kU32, 0, kNegative},
        {"-5", kU8, 0, kNegative},
        {"-99999999999999999999", kU32, 0, kNegative},
        {"99999999999", kU32, 0, kOutOfRange},
        {"0x1FFFFFFFF", kU32, 0, kOutOfRange},
        {"4294967296", kU32, 0, kOutOfRange},
        {"4294967295", kU32, 4294967295, kNone},
        {"2147483647", kS32, INT32_MAX, kNone},
        {"2147483648", kS32, 0, kOutOfRange},
        {"-2147483648", kS32, INT32_MIN, kNone},
        {"-2147483649", kS32, 0, kOutOfRange},
        {"255", kU8, 255, kNone},
        {"-128", kS8, -128, kNone},
        {"128", kS8, 0, kOutOfRange},
        {"0x10C", kU8, 0, kOutOfRange},
        {"-129", kS8, 0, kOutOfRange},
        {"0xFFFF", kU16, 0xFFFF, kNone},
        {"65536", kU16, 0, kOutOfRange},
        {"0x100000000", kS64, 0x100000000LL, kNone},
        {"-5000000000", kS64, -5000000000LL, kNone},
        {" 9223372036854775807", kS64, INT64_MAX, kNone},
        {"9223372036854775808", kS64, 0, kOutOfRange},
        {"0xFFFFFFFFFFFFFFFF", kS64, 0, kOutOfRange},
    };
    for (const auto &c : cases) {
        const Number number = read_integer(c.text, c.field);
        // The field belongs in the message because one text can stand in several rows: "-1" is
        // good in 32 signed bits and a fault in 32 unsigned ones.
        const std::string field = std::to_string(c.field.bits) + (c.field.is_signed ? " signed" : "");
        EXPECT_EQ(number.fault, c.fault) << c.text << " in " << field << " bits";
        if (!rejects(c.fault)) {
            EXPECT_EQ(number.value, c.value) << c.text << " in " << field << " bits";
        }
    }
}

// Empty pieces between commas are skipped, so ",,1,,2," holds two values, while a piece of blanks
// counts: "1, ,2" gives 1, 0, 2 and kNoDigits. One fault stands for the whole list, and it is
// neither simply the first nor the last: in "1x, 99999999999, zz" the middle piece decides, though
// the first has trailing text and the last has no digits.
TEST(NumberReading, Lists) {
    const struct {
        const char *text;
        std::vector<std::uint32_t> values;
        NumberFault fault;
    } cases[] = {
        {"0xD7, 0x4600, 0x0100, 1, 0x85", {0xD7, 0x4600, 0x0100, 1, 0x85}, kNone},
        {",,1,,2,", {1, 2}, kNone},
        {"1 , 2 ", {1, 2}, kNone},
        {"-1", {}, kNegative},
        {"", {}, kNone},
        {"7", {7}, kNone},
        {"1, 2x, 3", {1, 2, 3}, kTrailing},
        {"1, ,2", {1, 0, 2}, kNoDigits},
        {"0x1000, zz", {0x1000, 0}, kNoDigits},
        {"1, -2, 3", {}, kNegative},
        {"1x, 99999999999, zz", {1, 0x4876E7FF, 0}, kOutOfRange},
    };
    for (const auto &c : cases) {
        std::uint32_t values[16] = {};
        const List list = read_list(c.text, values, 16, 32);
        EXPECT_EQ(list.fault, c.fault) << c.text;
        if (!rejects(c.fault)) {
            // The vector is built from list.count, so a wrong count fails as well as a wrong
            // value. This needs rows of at most 16 pieces, because count may exceed what was
            // stored.
            EXPECT_EQ(std::vector<std::uint32_t>(values, values + list.count), c.values) << c.text;
        }
    }
}

TEST(NumberReading, ListLongerThanCapacityCountsAndChecksEveryPieceAndStoresTheFirst) {
    std::string text;
    for (int i = 1; i <= 20; ++i) {
        text += std::to_string(i) + ",";
    }
    // One element more than the capacity passed below; it must still be 0 afterwards, which shows
    // that nothing was written past the sixteenth value.
    std::uint32_t values[17] = {};
    const List list = read_list(text.c_str(), values, 16, 32);
    // The count covers all 20 pieces, not the 16 stored, so a caller must limit it to its capacity
    // before walking the array. The comma after 20 adds no piece.
    EXPECT_EQ(list.count, 20u);
    EXPECT_EQ(list.fault, kNone);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(values[i], i + 1);
    }
    EXPECT_EQ(values[16], 0u);
    // "zz" is piece 21, far beyond the capacity, and its fault is still reported.
    EXPECT_EQ(read_list((text + "zz").c_str(), values, 16, 32).fault, kNoDigits);
}

TEST(NumberReading, ListValuesAreCheckedAgainstTheirFieldWidth) {
    std::uint32_t values[2] = {};
    EXPECT_EQ(read_list("4, 255", values, 2, 8).fault, kNone);
    // The last argument sets the limit, not the 32-bit elements: 255 is the largest value 8 bits
    // hold, 256 is one too many.
    EXPECT_EQ(read_list("4, 256", values, 2, 8).fault, kOutOfRange);
}

}  // namespace
}  // namespace Quorvex::config_parser
