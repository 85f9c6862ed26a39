// Frame buffers: converted raw samples, depth with amplitude, and the unconverted sensor group.
#pragma once

#include <cstdint>
#include <memory>

namespace Quorvex {

enum FrameDataType : int32_t {
    RAW_FRAME = 0,
    AMPLITUDE_FRAME = 1,
    DEPTH_FRAME = 2,
    CACHE_FRAME = 3,
};

struct FrameFormat {
    int32_t width;   // elements per row, in the buffer's element type
    int32_t height;  // rows
    int32_t type;    // FrameDataType
};

class AbstractData {
  public:
    // The buffer of that type, or null when this object holds none.
    virtual void *getData(int32_t type) = 0;
    // Copies the format of that buffer into out and returns 0; -1 (out untouched) if not held.
    virtual int32_t getFormat(int32_t type, FrameFormat *out) = 0;
    virtual ~AbstractData() = default;
};

// One buffer of rows of T, described by one format.
template <typename T>
class SingleBufferData : public AbstractData {
  public:
    void *getData(int32_t type) override { return type == format.type ? buffer.get() : nullptr; }
    int32_t getFormat(int32_t type, FrameFormat *out) override {
        if (type != format.type) return -1;
        *out = format;
        return 0;
    }

  protected:
    SingleBufferData(int32_t rowElements, int32_t height, FrameDataType type)
        : buffer(std::make_unique<T[]>(static_cast<size_t>(rowElements) * height)),
          format{rowElements, height, type} {}

  private:
    std::unique_ptr<T[]> buffer;
    FrameFormat format;
};

// Four phases of one sensor row side by side: height rows of 4 x width int16 samples.
class RawData : public SingleBufferData<int16_t> {
  public:
    RawData(int32_t width, int32_t height) : SingleBufferData(4 * width, height, RAW_FRAME) {}
};

// Depth in metres and amplitude, width x height floats each.
class DepthData : public AbstractData {
  public:
    DepthData(int32_t width, int32_t height);
    void *getData(int32_t type) override;
    int32_t getFormat(int32_t type, FrameFormat *out) override;

  private:
    std::unique_ptr<float[]> amplitude;
    std::unique_ptr<float[]> depth;
    FrameFormat depthFormat;
    FrameFormat amplitudeFormat;
};

// The unconverted four-phase group as the sensor delivers it: height rows of 8 x width bytes.
class CacheData : public SingleBufferData<uint8_t> {
  public:
    CacheData(int32_t width, int32_t height) : SingleBufferData(8 * width, height, CACHE_FRAME) {}
};

}  // namespace Quorvex
