// Frame assembly: the ring of six frame records and the two stream decoders that fill it from
// completed bulk transfers. Knows nothing of USB: the capture engine hands it buffers, and
// tests and fuzzers can drive it with bytes of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "usbcam/board_protocol.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex::usbcam {

// What the driver tells the assembler about the stream. The driver owns it and changes it
// between transfers; the assembler only reads it.
struct StreamSettings {
    // The open device's parameters, copied into every finished record (size aside).
    QuorvexCfg parameters{};
    // Frame buffer sizes are rounded up to a multiple of this.
    uint32_t bufferGranularity = 0;
    // Frames of the wrong length are kept (cut to the buffer) instead of dropped.
    bool forceRead = false;
    // Single frames are not numbered in sequence: no sequence check.
    bool singleShotMode = false;
    // Marker blocks carry the board's own time stamp (firmware and board controller qualify).
    bool boardStamps = false;
};

class FrameAssembler {
  public:
    static constexpr int kFrameSlots = 6;
    static constexpr unsigned int MARKER_BLOCK_SIZE = board::kMarkerBlockSize;
    static constexpr unsigned int PAYLOAD_SIZE = board::kPayloadSize;
    static constexpr unsigned int PAYLOAD_DATA_OFFSET = board::kPayloadDataOffset;

    explicit FrameAssembler(const StreamSettings &settings) : settings(settings) {}
    FrameAssembler(const FrameAssembler &) = delete;
    FrameAssembler &operator=(const FrameAssembler &) = delete;

    // Sizes and allocates the six frame buffers for the current parameters and empties the
    // ring. USB_CAMERA_BUFFER_ERROR when a buffer cannot be had.
    int allocate();
    void release();
    // n rounded up to a multiple of the buffer granularity (unsigned 32-bit arithmetic).
    unsigned int roundedBufferSize(unsigned int n) const;

    // The ring: frames are lent oldest first and stay in the ring until del().
    int read(QuorvexOutData *&frame);
    // The stream's number of the frame read() lends: frames count in stream order, those the
    // driver had to drop included (from the board's sequence numbers in a marker stream, from
    // frame starts in a payload-header stream).
    uint32_t lentNumber() const { return frameNumbers[readIndex]; }
    // Whether frames may have been lost just before the lent one that its number does not
    // count: a payload-header stream shows a frame's start only by its FID bit turning over,
    // so frames lost whole leave at most a trace.
    bool lentAfterUncountedLoss() const { return uncountedBefore[readIndex]; }
    int del();
    int flush();
    int available() const;

    // The next sequence number is accepted whatever it is (a new stream begins).
    void restartSequence() { sequenceKnown = false; }
    // The frame under assembly is given up: the next data begins a frame.
    void dropFrameUnderAssembly() { fill = 0; }

    // Decode one completed transfer into the frame under assembly, of which fill bytes are
    // there. Both return the number of frames finished in the buffer (published or not), or
    // the last error code raised in it.
    int decodeMarker(unsigned char *buffer, int length, unsigned int &fill,
                     unsigned char &framesDone);
    int decodePayload(unsigned char *buffer, int length, unsigned int &fill,
                      unsigned char &framesDone);
    // The same with the assembler's own fill count, continued from call to call.
    int decode(bool markerStream, unsigned char *buffer, int length, unsigned char &framesDone);

    // 1 when the block carries the marker pattern; the bytes before it are not examined.
    static int isMarker(const unsigned char *block);
    // Index of the D9 of the last FF D9 pair in data[0..length), or -1 when the data does
    // not start with FF D8 or has no end marker.
    static int jpegEnd(unsigned int length, const unsigned char *data);
    // Stamps the frame under assembly with the marker block's board time, or 0 when the
    // board's stamps do not qualify.
    void stampFromMarker(const unsigned char *block);
    // Copies the stream parameters into a record; size is left to the caller.
    void fillRecord(QuorvexCfg *record) const;

  private:
    QuorvexOutData &current() { return frames[writeIndex]; }
    bool lengthMatches(uint64_t length) const;
    void copyIntoFrame(unsigned int &fill, const uint8_t *bytes, uint64_t count);
    // Completes the frame under assembly with these size and format and counts it; the ring
    // advances unless it is full, in which case the record is overwritten by the next frame.
    void finishFrame(uint32_t size, uint32_t formatMode, unsigned char &framesDone);
    void finishFrame(uint32_t size, unsigned char &framesDone);
    static void reportWrongLength(uint32_t length);

    const StreamSettings &settings;
    QuorvexOutData frames[kFrameSlots]{};
    uint32_t frameNumbers[kFrameSlots]{};
    bool uncountedBefore[kFrameSlots]{};
    // The stream's number of the frame under assembly, and whether frames may have been lost
    // since the last one published that the number does not count.
    uint32_t streamFrame = 0;
    bool uncountedLoss = false;
    std::unique_ptr<uint8_t[]> frameBuffers[kFrameSlots];
    uint32_t frameBufferSize = 0;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    uint32_t fill = 0;
    uint16_t lastSequence = 0;
    // No sequence number seen since construction or restartSequence: the next is accepted.
    bool sequenceKnown = false;
    uint8_t lastFid = 0;
};

}  // namespace Quorvex::usbcam
