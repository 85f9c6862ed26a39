// Both stream decoders on crafted transfer buffers: lengths, markers, sequence numbers,
// auxiliary frames, force read, overflow, payload headers, JPEG markers and time stamps.
#include <chrono>
#include <functional>

#include "tests/usbcam/emulated_boards.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Eight different bytes, so a decoder that reads the time in the wrong byte order or from a
// shifted offset gives another value.
constexpr uint64_t kMarkerTime = 0x0102030405060708ULL;

// Builds whole 512-byte blocks, the unit in which the marker tests count data: 600 blocks are
// 307200 bytes, one 640 x 480 frame at one byte per pixel.
Bytes dataBlocks(size_t blocks, uint8_t value = 0x11) { return Bytes(blocks * 512, value); }

// Builds the 512-byte block that ends a frame in the marker stream. `validCount` says how many
// bytes of the last data block belong to the frame: two blocks with count 488 make 512 + 488 =
// 1000 bytes. With count 0 the received length stands unreduced.
Bytes markerBlock(uint16_t sequence, uint16_t validCount, uint8_t auxiliary = 0) {
    Bytes block(512, 0);
    const uint8_t pattern[] = {5, 6, 7, 8, 9, 0xAA};
    // The pattern fills bytes 4 to 9. Bytes 0 to 3 stay zero here, and one case below overwrites
    // them to show that they play no part in recognising a marker.
    std::copy(std::begin(pattern), std::end(pattern), block.begin() + 4);
    block[11] = auxiliary;
    // Sequence and valid count are stored high byte first, but the time below is stored low byte
    // first: byte 16 gets 0x08 and byte 23 gets 0x01.
    block[14] = sequence >> 8;
    block[15] = sequence & 0xFF;
    for (int i = 0; i < 8; ++i) block[16 + i] = static_cast<uint8_t>(kMarkerTime >> (8 * i));
    block[510] = validCount >> 8;
    block[511] = validCount & 0xFF;
    return block;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One payload: 16-byte header (length 12, FID, EOF) and `data` bytes.
Bytes payload(uint8_t fid, bool eof, const Bytes &data) {
    // The data starts at offset 16 although the length byte says 12, so bytes 12 to 15 are
    // padding. In byte 1, bit 0 is the FID and bit 1 the EOF flag: FID 1 with EOF gives 3. `fid`
    // must be 0 or 1, or it would spill into the EOF bit.
    Bytes bytes(16, 0);
    bytes[0] = 12;
    bytes[1] = static_cast<uint8_t>(fid | (eof ? 2 : 0));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Fields not set here are zero. For format mode 0 the decoders expect width x height x pixelBytes
// bytes per frame, so 10 x 100 x 1 stands for frames of 1000 bytes.
QuorvexCfg geometry(uint32_t width, uint32_t height, uint8_t pixelBytes, uint32_t formatMode) {
    QuorvexCfg cfg{};
    cfg.width = width;
    cfg.height = height;
    cfg.pixelBytes = pixelBytes;
    cfg.formatMode = formatMode;
    cfg.i2cAddr = 0x34;
    return cfg;
}

// A stream of transfer buffers, the decoder result of each, and the published frames.
struct DecodeCase {
    std::string name;
    QuorvexCfg cfg;
    std::vector<Bytes> transfers;
    // One entry per transfer: the number of frames finished in it, or an error code. An error does
    // not rule out a published frame, which is why the sizes are listed separately.
    std::vector<int> results;
    std::vector<uint32_t> publishedSizes;
    bool forceRead = false;
};

// Hands crafted buffers straight to the decoder methods of an opened driver instead of streaming
// them from the emulated board. The board profile still matters, because it decides, for instance,
// whether marker times are used.
class FrameDecoding : public EmulatedBoards {
  protected:
    // Opens a fresh driver object, so that no decoder state carries over.
    void open(const BoardProfile &profile, QuorvexCfg cfg) {
        plug(profile);
        driver = std::make_unique<TqUsbCameraLib>();
        ASSERT_EQ(driver->open(&cfg, 0), USB_CAMERA_OK);
    }

    // `fill` is the number of bytes of the unfinished frame and is updated by the decoder, so
    // successive calls continue the same frame. `framesDone` is dropped; the tests judge by the
    // return value and the published frames.
    int decode(Bytes &transfer, bool marker) {
        unsigned char framesDone = 0;
        return marker ? driver->DecodeFrameUseMarker(transfer.data(), int(transfer.size()), fill,
                                                     framesDone)
                      : driver->DecodeFrameUseUVC(transfer.data(), int(transfer.size()), fill,
                                                  framesDone);
    }

    // Takes every published frame out of the ring.
    std::vector<QuorvexOutData> published() {
        std::vector<QuorvexOutData> frames;
        QuorvexOutData *frame = nullptr;
        while (driver->read(frame) == USB_CAMERA_OK) {
            frames.push_back(*frame);
            // Releases the frame just read, so that the next read() reaches the one after it. The
            // loop ends at the first read that does not return USB_CAMERA_OK.
            driver->del();
        }
        return frames;
    }

    // Runs the cases independently of each other: each gets a newly plugged board, a new driver
    // and an empty frame. Published frames are collected before close(), while the driver is still
    // open.
    void run(const std::vector<DecodeCase> &cases, const BoardProfile &profile, bool marker) {
        for (const DecodeCase &c : cases) {
            SCOPED_TRACE(c.name);
            open(profile, c.cfg);
            if (c.forceRead) driver->enableForceRead();
            std::vector<int> results;
            // Copies each transfer, because the cases are const and decode() takes a modifiable
            // buffer.
            for (Bytes transfer : c.transfers) results.push_back(decode(transfer, marker));
            EXPECT_EQ(results, c.results);
            std::vector<uint32_t> sizes;
            for (const QuorvexOutData &frame : published()) sizes.push_back(frame.cfg.size);
            EXPECT_EQ(sizes, c.publishedSizes);
            driver->close();
            unplugAll();
            // `fill` belongs to the fixture and outlives the driver. Left over from a case that
            // stops in mid-frame, it would make the next case start with bytes its new driver
            // never received.
            fill = 0;
        }
    }

    // Also runs after tests that have already closed the driver and after one that never opened
    // it, so close() has to accept both.
    void TearDown() override { driver->close(); }

    // Created up front for the test that calls helper methods without opening a device, and so
    // that TearDown() has an object to close.
    std::unique_ptr<TqUsbCameraLib> driver = std::make_unique<TqUsbCameraLib>();
    unsigned int fill = 0;
};

TEST_F(FrameDecoding, MarkerStreamCases) {
    const QuorvexCfg vga = geometry(640, 480, 1, 0);
    const QuorvexCfg small = geometry(10, 100, 1, 0);  // 1000 bytes, buffers of 1024
    // One wrong pattern byte turns the block into image data. The frame then has at least three
    // blocks where 1000 bytes are expected, hence the length error.
    Bytes notMarker = markerBlock(1, 0);
    notMarker[9] = 0xAB;
    Bytes oddPrefix = markerBlock(1, 488);
    std::fill(oddPrefix.begin(), oddPrefix.begin() + 4, 0xFF);
    const int lenError = USB_CAMERA_DATA_LEN_ERROR;
    // Frames of the wrong length are dropped unless force read is on, and then they are cut to the
    // buffer: 3 blocks are 1536 bytes, published as 1024. A sequence gap is reported, but its
    // frame is still published. Auxiliary frames (byte 11 set) skip the length check and leave the
    // sequence alone, so 5, auxiliary 9, 6 counts as unbroken; they too are cut to the buffer,
    // 2048 bytes to 1024. For 640 x 480 x 2 the buffer holds exactly 1200 blocks, so block 1201
    // overflows.
    const std::vector<DecodeCase> cases = {
        {"600 blocks and a marker",
         vga,
         {concat({dataBlocks(600), markerBlock(1, 0)})},
         {1},
         {307200}},
        {"count 488 in the padded block",
         small,
         {concat({dataBlocks(2), markerBlock(1, 488)})},
         {1},
         {1000}},
        {"bytes 0 to 3 not examined", small, {concat({dataBlocks(2), oddPrefix})}, {1}, {1000}},
        {"byte 9 AB is data",
         small,
         {concat({dataBlocks(2), notMarker, markerBlock(1, 488)})},
         {lenError},
         {}},
        {"sequence wraps from FFFF to 0",
         small,
         {concat({dataBlocks(2), markerBlock(0xFFFF, 488)}),
          concat({dataBlocks(2), markerBlock(0, 488)})},
         {1, 1},
         {1000, 1000}},
        {"sequence gap from 5 to 7 is delivered",
         small,
         {concat({dataBlocks(2), markerBlock(5, 488)}),
          concat({dataBlocks(2), markerBlock(7, 488)})},
         {1, USB_CAMERA_FRAME_INDEX_ERROR},
         {1000, 1000}},
        {"two frames in one transfer",
         small,
         {concat({dataBlocks(2), markerBlock(3, 488), dataBlocks(2), markerBlock(4, 488)})},
         {2},
         {1000, 1000}},
        {"auxiliary frame keeps the sequence",
         small,
         {concat({dataBlocks(2), markerBlock(5, 488)}),
          concat({dataBlocks(1), markerBlock(9, 0, 1)}),
          concat({dataBlocks(2), markerBlock(6, 488)})},
         {1, 1, 1},
         {1000, 512, 1000}},
        {"auxiliary frame longer than the buffer",
         small,
         {concat({dataBlocks(4), markerBlock(9, 0, 1)})},
         {1},
         {1024}},
        {"wrong length is dropped",
         small,
         {concat({dataBlocks(3), markerBlock(1, 0)})},
         {lenError},
         {}},
        {"wrong length with force read",
         small,
         {concat({dataBlocks(3), markerBlock(1, 0)})},
         {lenError},
         {1024},
         true},
        {"overflow at the end of a transfer", small, {dataBlocks(3)}, {lenError}, {}},
        {"overflow with force read", small, {dataBlocks(3)}, {lenError}, {1024}, true},
        {"frame buffer of 640 x 480 x 2",
         geometry(640, 480, 2, 0),
         {concat({dataBlocks(1201), markerBlock(1, 0)})},
         {lenError},
         {614400},
         true},
        {"unknown format mode matches no length",
         geometry(10, 100, 1, 7),
         {concat({dataBlocks(2), markerBlock(1, 488)})},
         {lenError},
         {}},
    };
    run(cases, BoardProfile{}, true);
}

// The first transfer is 512 + 300 = 812 bytes and ends inside a block. The 300 odd bytes must be
// kept until the marker arrives in the next transfer, or the frame would come out as 512 bytes.
TEST_F(FrameDecoding, MarkerStreamTrailingBytesBelongToTheFrame) {
    open(BoardProfile{}, geometry(812, 1, 1, 0));
    Bytes first = concat({dataBlocks(1, 0x21), Bytes(300, 0x22)});
    Bytes second = markerBlock(1, 0);
    EXPECT_EQ(decode(first, true), 0);
    EXPECT_EQ(decode(second, true), 1);
    const auto frames = published();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].cfg.size, 812u);
    // Offsets 511 and 512 lie on either side of the join between the whole block and the trailing
    // bytes, so a gap or overlap there would show.
    EXPECT_EQ(frames[0].data[511], 0x21);
    EXPECT_EQ(frames[0].data[512], 0x22);
    EXPECT_EQ(frames[0].data[811], 0x22);
}

TEST_F(FrameDecoding, MarkerFramesCarryTheirParameters) {
    QuorvexCfg cfg = geometry(10, 100, 1, 0);
    cfg.cameraType = 5;
    cfg.pixelBits = 8;
    open(BoardProfile{}, cfg);
    Bytes image = concat({dataBlocks(2), markerBlock(1, 488)});
    Bytes auxiliary = concat({dataBlocks(1), markerBlock(2, 0, 1)});
    decode(image, true);
    decode(auxiliary, true);
    const auto frames = published();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].cfg.cameraType, 5u);
    EXPECT_EQ(frames[0].cfg.width, 10u);
    EXPECT_EQ(frames[0].cfg.height, 100u);
    // The test leaves `vid` zero in its configuration, so this value has to be filled in by the
    // driver.
    EXPECT_EQ(frames[0].cfg.vid, 0x52CB);
    EXPECT_EQ(frames[0].cfg.usbType, USB_TYPE_USB2);
    EXPECT_EQ(frames[0].cfg.formatMode, 0u);
    EXPECT_EQ(frames[0].timestamp, kMarkerTime);  // firmware 3.20, controller id 21606
    // An auxiliary frame is published with format mode 8 instead of the configured 0, which lets a
    // reader tell it from an image.
    EXPECT_EQ(frames[1].cfg.formatMode, 8u);
}

TEST_F(FrameDecoding, BoardTimeNeedsQualifyingFirmwareAndController) {
    struct Case {
        uint8_t minor;
        std::array<uint8_t, 3> id;
        uint64_t expected;
    };
    // The second and third rows each miss the qualifying first row by one step in a single
    // property: firmware minor 19 instead of 20, or controller id 21605 instead of 21606. Either
    // is enough to give time 0.
    const Case cases[] = {{20, {21, 6, 6}, kMarkerTime}, {19, {21, 6, 6}, 0}, {20, {21, 6, 5}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.minor));
        BoardProfile profile;
        profile.firmwareMinor = c.minor;
        profile.controllerId = c.id;
        open(profile, geometry(10, 100, 1, 0));
        Bytes image = concat({dataBlocks(2), markerBlock(1, 488)});
        decode(image, true);
        const auto frames = published();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].timestamp, c.expected);
        // Unlike run(), this loop need not reset `fill`: the finished frame has already brought it
        // back to 0.
        driver->close();
        unplugAll();
    }
}

TEST_F(FrameDecoding, WrongLengthIsPrinted) {
    open(BoardProfile{}, geometry(10, 100, 1, 0));
    Bytes marker = concat({dataBlocks(3), markerBlock(1, 0)});
    // Capturing starts after open(), so that output from opening cannot disturb the exact
    // comparison. The printed length is the full 3 x 512 = 1536 bytes, not the 1024 that fit the
    // buffer.
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode(marker, true), USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:1536\n");
}

// Format mode 3 is JPEG. All 1024 bytes arrive, but the end marker's second byte is at index 700,
// so the published size is 701 and the zeros behind it are left out.
TEST_F(FrameDecoding, MarkerJpegSizeEndsAtItsEndMarker) {
    open(BoardProfile{}, geometry(64, 16, 1, 3));
    Bytes image = dataBlocks(2, 0);
    image[0] = 0xFF;
    image[1] = 0xD8;
    image[699] = 0xFF;
    image[700] = 0xD9;
    Bytes transfer = concat({image, markerBlock(1, 0)});
    EXPECT_EQ(decode(transfer, true), 1);
    const auto frames = published();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].cfg.size, 701u);
}

// checkJPG gives the index of the second byte of the last FF D9, here 7, passing over the earlier
// pair at 3 and 4. It gives -1 if the data does not begin with FF D8, even when an end marker is
// present, or if there is no end marker.
TEST_F(FrameDecoding, CheckJpgFindsTheLastEndMarker) {
    Bytes jpeg = {0xFF, 0xD8, 1, 0xFF, 0xD9, 2, 0xFF, 0xD9, 0, 0};
    Bytes noJpeg = {0, 0xD8, 0xFF, 0xD9};
    Bytes noEnd = {0xFF, 0xD8, 1, 2, 3};
    const unsigned int jpegLength = jpeg.size(), noJpegLength = noJpeg.size(),
                       noEndLength = noEnd.size();
    EXPECT_EQ(driver->checkJPG(jpegLength, jpeg.data()), 7);
    EXPECT_EQ(driver->checkJPG(noJpegLength, noJpeg.data()), -1);
    EXPECT_EQ(driver->checkJPG(noEndLength, noEnd.data()), -1);
    unsigned char marker[512] = {0, 0, 0, 0, 5, 6, 7, 8, 9, 0xAA};
    EXPECT_EQ(driver->IsMarker(marker), 1);
    marker[8] = 0;
    EXPECT_EQ(driver->IsMarker(marker), 0);
}

// Sizes are rounded up to a multiple of 1024. 614400 is exactly 600 x 1024 and stays as it is,
// while one byte over a multiple, 1025, takes a whole further step.
TEST_F(FrameDecoding, BufferSizesAreRoundedToTheGranularity) {
    open(BoardProfile{}, geometry(10, 100, 1, 0));
    EXPECT_EQ(driver->USB_GetBufferSize(1000), 1024u);
    EXPECT_EQ(driver->USB_GetBufferSize(614400), 614400u);
    EXPECT_EQ(driver->USB_GetBufferSize(1025), 2048u);
}

TEST_F(FrameDecoding, PayloadHeaderStreamCases) {
    const QuorvexCfg small = geometry(10, 100, 1, 0);  // 1000 bytes
    const QuorvexCfg wide = geometry(200, 100, 1, 0);  // 20000 bytes: two payloads
    // The header is sound except for its length of 11, one below the 12 that payload() writes. The
    // decoder gives up on the transfer without an error and without a frame.
    Bytes shortHeader = payload(1, true, Bytes(1000, 1));
    shortHeader[0] = 11;
    const int lenError = USB_CAMERA_DATA_LEN_ERROR;
    // In the two-payload transfer the first part is 16 + 16368 = 16384 bytes, so the second header
    // starts at the 16 KiB boundary. A FID change reports the 600 pending bytes as an error, yet
    // the new frame is still delivered. On overflow only the payload that does not fit is dropped:
    // 700 + 700 exceeds 1024, but the later 300 bytes complete 700 + 300 = 1000.
    const std::vector<DecodeCase> cases = {
        {"frame over two payloads",
         small,
         {payload(0, true, Bytes(1000, 1)), payload(1, false, Bytes(600, 2)),
          payload(1, true, Bytes(400, 3))},
         {1, 0, 1},
         {1000, 1000}},
        {"header length 11 ends the transfer", small, {shortHeader}, {0}, {}},
        {"two payloads in one transfer",
         wide,
         {concat({payload(1, false, Bytes(16368, 1)), payload(1, true, Bytes(3632, 2))})},
         {1},
         {20000}},
        {"FID change with pending data",
         small,
         {payload(1, false, Bytes(600, 1)), payload(0, true, Bytes(1000, 2))},
         {0, lenError},
         {1000}},
        {"FID change with pending data, force read",
         small,
         {payload(1, false, Bytes(600, 1)), payload(0, true, Bytes(1000, 2))},
         {0, lenError},
         {600, 1000},
         true},
        {"wrong length at EOF", small, {payload(1, true, Bytes(999, 1))}, {lenError}, {}},
        {"wrong length at EOF, force read",
         small,
         {payload(1, true, Bytes(999, 1))},
         {lenError},
         {999},
         true},
        {"payload overflowing the buffer is dropped",
         small,
         {payload(1, false, Bytes(700, 1)), payload(1, false, Bytes(700, 2)),
          payload(1, true, Bytes(300, 3))},
         {0, lenError, 1},
         {1000}},
    };
    run(cases, payloadHeaderBoard(), false);
}

TEST_F(FrameDecoding, PayloadFrameIsStampedWhenItsFirstPayloadArrives) {
    // FID 0 first (no change after construction), then FID 1 (a change).
    for (uint8_t fid : {0, 1}) {
        SCOPED_TRACE(int(fid));
        open(payloadHeaderBoard(), geometry(10, 100, 1, 0));
        Bytes first = payload(fid, false, Bytes(600, 1));
        Bytes second = payload(fid, true, Bytes(400, 2));
        const int64_t before = unixTicksNow();
        decode(first, false);
        // Taken before the second payload is decoded. A time stamp set only when the frame is
        // completed could then fall after this bound.
        const int64_t after = unixTicksNow();
        decode(second, false);
        const auto frames = published();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_GE(static_cast<int64_t>(frames[0].timestamp), before);
        EXPECT_LE(static_cast<int64_t>(frames[0].timestamp), after);
        EXPECT_EQ(frames[0].data[599], 1);
        EXPECT_EQ(frames[0].data[600], 2);
        driver->close();
        unplugAll();
    }
}

TEST_F(FrameDecoding, PayloadJpegCases) {
    const QuorvexCfg jpeg = geometry(64, 32, 1, 3);  // buffers of 2048 bytes
    // 1500 data bytes, the start marker at data offset 10, the end marker at `end`.
    const auto jpegPayload = [](bool withStart, size_t end) {
        // Zero filling keeps the markers planted below the only ones in the data.
        Bytes data(1500, 0);
        if (withStart) {
            data[10] = 0xFF;
            data[11] = 0xD8;
        }
        if (end != 0) {
            data[end] = 0xFF;
            data[end + 1] = 0xD9;
        }
        return payload(1, true, data);
    };
    // The size runs from the start marker to the end marker inclusive: 1201 - 10 + 1 = 1192. The
    // end marker is searched for only in the last 1025 of the 1500 bytes, from offset 475 on, so
    // the one at 390 is not found and the frame is dropped.
    const std::vector<DecodeCase> cases = {
        {"end marker within the last 1025 bytes", jpeg, {jpegPayload(true, 1200)}, {1}, {1192}},
        {"end marker 1100 bytes before the end",
         jpeg,
         {jpegPayload(true, 390)},
         {USB_CAMERA_JPEG_MARKER_ERROR},
         {}},
        {"no start marker", jpeg, {jpegPayload(false, 1200)}, {USB_CAMERA_JPEG_MARKER_ERROR}, {}},
    };
    run(cases, payloadHeaderBoard(), false);
}

}  // namespace
