// Where the emulated board's images come from: any byte images, for instance the four
// 240 x 180 16-bit phase images of a time-of-flight measurement in turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace Quorvex::emulator {

class FrameSource {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~FrameSource() = default;
    // The bytes of the next image the sensor delivers.
    virtual std::vector<uint8_t> nextFrame() = 0;
    // Passes over the next image, as one lost on the way does.
    virtual void skipFrame() { nextFrame(); }
    // Whether the next image has been exposed yet; a source without timing always has one.
    virtual bool frameDue() { return true; }
    // When the image last returned by nextFrame was exposed, which its time stamp tells; the
    // default (no time) stamps it when the board sends it.
    virtual Clock::time_point lastFrameExposure() { return {}; }
    // A sensor on its own clock tells when it exposes its next image, whether or not the host
    // reads it; a source without one (nullopt) has its images when the board asks for them.
    virtual std::optional<Clock::time_point> nextExposure() { return std::nullopt; }
    // Starts the sensor's clock, as the board does when its stream starts: the next image is
    // exposed at `at`, the others on their schedule after it.
    virtual void startClock(Clock::time_point at) { (void)at; }
};

// Delivers a fixed list of images over and over; the list can be replaced at any time.
class CyclingFrameSource : public FrameSource {
  public:
    explicit CyclingFrameSource(std::vector<std::vector<uint8_t>> images);
    void setImages(std::vector<std::vector<uint8_t>> images);
    std::vector<uint8_t> nextFrame() override;

  private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> images_;
    size_t next_ = 0;
};

}  // namespace Quorvex::emulator
