// Integers and lists as configuration values give them.
#include "config_parser/number_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace config_parser {
namespace {

TEST(NumberReading, Int32) {
    const struct {
        const char *text;
        std::uint32_t value;
    } cases[] = {
        {"52", 52},         {"0x34", 0x34},
        {"  0X1f", 0x1F},   {"010", 10},
        {"-1", 0xFFFFFFFF}, {"12abc", 12},
        {"abc", 0},         {"", 0},
        {"0x", 0},          {"0x1FFFFFFFF", 0xFFFFFFFF},
        {" -0x10", 0},      {"4294967296", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_int32(c.text), c.value) << c.text;
    }
}

TEST(NumberReading, Int64) {
    const struct {
        const char *text;
        std::int64_t value;
    } cases[] = {
        {"0x100000000", 0x100000000LL},
        {"-5000000000", -5000000000LL},
        {"0x5", 5},
        {"0x", 0},
        {"010", 10},
        {" 9223372036854775807", INT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", INT64_MAX},  // strtoll saturates
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_int64(c.text), c.value) << c.text;
    }
}

TEST(NumberReading, Lists) {
    const struct {
        const char *text;
        std::vector<std::uint32_t> values;
    } cases[] = {
        {"0xD7, 0x4600, 0x0100, 1, 0x85", {0xD7, 0x4600, 0x0100, 1, 0x85}},
        {",,1,,2,", {1, 2}},
        {"1, ,2", {1, 0, 2}},
        {"", {}},
        {"7", {7}},
    };
    for (const auto &c : cases) {
        std::uint32_t values[16] = {};
        const std::size_t count = read_list(c.text, values, 16);
        EXPECT_EQ(std::vector<std::uint32_t>(values, values + count), c.values) << c.text;
    }
}

TEST(NumberReading, ListLongerThanCapacityCountsEveryPieceAndStoresTheFirst) {
    std::string text;
    for (int i = 1; i <= 20; ++i) {
        text += std::to_string(i) + ",";
    }
    std::uint32_t values[17] = {};
    EXPECT_EQ(read_list(text.c_str(), values, 16), 20u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(values[i], i + 1);
    }
    EXPECT_EQ(values[16], 0u);
}

}  // namespace
}  // namespace config_parser
