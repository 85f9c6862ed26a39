// The frame assembler on its own, without a device: what a transfer without bytes does.
#include "usbcam/frame_assembler.h"

#include <gtest/gtest.h>

namespace {

using Quorvex::usbcam::FrameAssembler;
using Quorvex::usbcam::StreamSettings;

class EmptyTransfer : public testing::TestWithParam<bool> {
  protected:
    EmptyTransfer() {
        settings.parameters.width = 16;
        settings.parameters.height = 16;
        settings.parameters.pixelBytes = 1;
        settings.bufferGranularity = 1024;
        settings.forceRead = true;
    }

    StreamSettings settings;
    FrameAssembler assembler{settings};
};

// An empty transfer has no buffer at all: nothing is finished, copied or counted, whatever
// part of a frame is under assembly.
TEST_P(EmptyTransfer, FinishesNothingAndKeepsTheFill) {
    ASSERT_EQ(assembler.allocate(), USB_CAMERA_OK);
    for (unsigned int fill : {0u, 100u}) {
        unsigned int kept = fill;
        unsigned char framesDone = 7;
        const int result = GetParam() ? assembler.decodeMarker(nullptr, 0, kept, framesDone)
                                      : assembler.decodePayload(nullptr, 0, kept, framesDone);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(framesDone, 0);
        EXPECT_EQ(kept, fill);
        EXPECT_EQ(assembler.available(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, EmptyTransfer, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Marker" : "PayloadHeader";
                         });

}  // namespace
