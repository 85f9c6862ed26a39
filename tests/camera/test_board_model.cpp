// Host board detection from the device-tree model file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/board_model.h"

using namespace Quorvex;

namespace {

// One row of the table: model is written to a file byte for byte, and message is the line expected
// on stdout without its newline. The name goes into both the file name and the test name, so it
// must be unique and hold only letters, digits and underscores.
struct BoardCase {
    const char *name;
    std::string model;
    BoardModel expected;
    const char *message;
};

class BoardDetection : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardDetection, ClassifiesModelText) {
    const BoardCase &c = GetParam();
    const std::string path = ::testing::TempDir() + "model_" + c.name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before detection reads it.
    std::ofstream(path, std::ios::binary) << c.model;
    ::testing::internal::CaptureStdout();
    const BoardModel model = detectBoardModel(path.c_str());
    // Fetching the text also ends the capture, so it comes before the checks that may print a
    // failure.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.message) + "\n");
    EXPECT_EQ(model, c.expected);
    std::remove(path.c_str());
}

// The table keeps bare pointers into this string, so it must outlive the tests and stay unchanged.
const std::string kPi = "Identify model is Raspberry_Pi or other";

// Xavier wins over Nano when both appear, and only the first line counts, up to 99 characters: 88
// fillers plus the 11 of "Jetson Nano" just fit, while after 99 fillers the name is not seen.
INSTANTIATE_TEST_SUITE_P(
    All, BoardDetection,
    ::testing::Values(
        // Device-tree model strings end in a NUL, not a newline.
        BoardCase{"xavier", std::string("NVIDIA Jetson Xavier NX Developer Kit\0", 38),
                  BOARD_JETSON_XAVIER_NX, "Identify model is Jetson Xavier NX"},
        BoardCase{"nano", "NVIDIA Jetson Nano Developer Kit", BOARD_JETSON_NANO,
                  "Identify model is Jetson Nano"},
        BoardCase{"tx1", "NVIDIA Jetson TX1\n", BOARD_JETSON_NANO, "Identify model is Jetson Nano"},
        BoardCase{"xavier_before_nano", "Jetson Nano Xavier", BOARD_JETSON_XAVIER_NX,
                  "Identify model is Jetson Xavier NX"},
        BoardCase{"orin", "NVIDIA Jetson AGX Orin", BOARD_JETSON_OTHER, "Jetson other Model!"},
        BoardCase{"pi", "Raspberry Pi 4 Model B Rev 1.4", BOARD_OTHER, kPi.c_str()},
        BoardCase{"empty", "", BOARD_OTHER, kPi.c_str()},
        BoardCase{"lower_case", "nvidia jetson nano", BOARD_OTHER, kPi.c_str()},
        BoardCase{"second_line", "Raspberry Pi\nNVIDIA Jetson Nano", BOARD_OTHER, kPi.c_str()},
        BoardCase{"beyond_99", std::string(99, 'x') + "Jetson Nano", BOARD_OTHER, kPi.c_str()},
        BoardCase{"at_99", std::string(88, 'x') + "Jetson Nano", BOARD_JETSON_NANO,
                  "Identify model is Jetson Nano"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoardDetection, MissingFileIsUnknownAndSilent) {
    ::testing::internal::CaptureStdout();
    // Unlike an empty file, which gives BOARD_OTHER and a message.
    EXPECT_EQ(detectBoardModel("/nonexistent/model"), BOARD_UNKNOWN);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(BoardDetection, OnlyXavierShiftsSamples) {
    for (BoardModel model : {BOARD_UNKNOWN, BOARD_JETSON_NANO, BOARD_JETSON_OTHER, BOARD_OTHER}) {
        EXPECT_EQ(sampleBitShift(model), 0);
    }
    EXPECT_EQ(sampleBitShift(BOARD_JETSON_XAVIER_NX), 4);
}

}  // namespace
