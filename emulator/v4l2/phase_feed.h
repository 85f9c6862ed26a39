// Groups of four phase images handed in by a reader a few at a time, ahead of the frames that
// carry them, so that a recording of any length replays in the memory of a few groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace Quorvex::emulator {

// Frames 4k+p carry phase p of group k % groups(), as with phases given at once. The reader
// is asked for the groups in that order, and from another one on when a frame asks for a group
// that is not there (a new stream starts again at group 0). Not locked: the device's lock
// guards it.
class PhaseFeed {
  public:
    // Holds at most `ahead` groups (at least 1) of the `groups` there are (at least 1).
    PhaseFeed(uint64_t groups, size_t ahead);

    uint64_t groups() const { return total; }
    // The kFramePixels words of phase frame `frame`, or null when its group has not come yet:
    // the reader is then asked for it next. Groups before it are let go.
    const uint16_t *image(uint64_t frame);
    // Whether the reader may hand in a group now, and which one.
    bool hasRoom() const { return queue.size() < ahead; }
    uint64_t wanted() const { return next; }
    // Takes the reader's group (4 kFramePixels words); false, and nothing changes, when it is
    // not the one wanted (a frame asked for another meanwhile) or not four whole images.
    bool put(uint64_t group, std::vector<uint16_t> words);

  private:
    const uint64_t total;
    const size_t ahead;
    std::deque<std::pair<uint64_t, std::vector<uint16_t>>> queue;  // consecutive groups
    uint64_t next = 0;
};

}  // namespace Quorvex::emulator
