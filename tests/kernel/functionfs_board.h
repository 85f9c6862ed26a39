// An emulated camera board served to a real USB host through FunctionFS: the interface and
// bulk endpoint the emulation describes, its vendor requests on endpoint 0 and its image
// stream on the bulk endpoint, all answered by the same CameraBoard model.
#pragma once

#include <linux/usb/ch9.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "emulator/board/camera_board.h"

namespace Quorvex::test {

class FunctionFsBoard {
  public:
    // Writes descriptors and strings to the FunctionFS mounted at `mountPoint`; throws
    // std::runtime_error when the kernel refuses them.
    FunctionFsBoard(const std::string &mountPoint, std::shared_ptr<emulator::CameraBoard> board);

    // Answers endpoint 0 for good, streaming on the bulk endpoint beside it; `enabled` runs
    // each time a host selects the configuration.
    [[noreturn]] void serve(const std::function<void()> &enabled);

  private:
    void answerSetup(const usb_ctrlrequest &setup);
    void withdrawWrite();
    [[noreturn]] void stream();

    std::shared_ptr<emulator::CameraBoard> board_;
    UniqueFd ep0_;
    UniqueFd bulkIn_;
    // Of the bulk endpoint on the board's link: a write of whole packets leaves the host's
    // transfer open.
    size_t maxPacket_;
    // The streaming thread, and whether it is to give up the data it holds or is writing.
    pthread_t streamer_{};
    std::atomic<bool> withdrawing_{false};
};

}  // namespace Quorvex::test
