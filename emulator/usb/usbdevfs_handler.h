// Answers the usbdevfs requests of one emulated device node from a camera board model.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "emulator/board/camera_board.h"

namespace Quorvex::emulator {

class UsbdevfsHandler {
  public:
    explicit UsbdevfsHandler(std::shared_ptr<CameraBoard> board);
    ~UsbdevfsHandler();
    UsbdevfsHandler(const UsbdevfsHandler &) = delete;
    UsbdevfsHandler &operator=(const UsbdevfsHandler &) = delete;

    UMockdevIoctlBase *ioctlBase() const { return base_; }

  private:
    // One submitted URB; its two data objects mirror the client's URB and buffer.
    struct Urb {
        UMockdevIoctlClient *client;
        UMockdevIoctlData *urb;
        UMockdevIoctlData *buffer;
        unsigned char type;
        unsigned char endpoint;
        std::chrono::steady_clock::time_point submitted{};  // from then on the board may fill it
        bool done = false;
        bool held = false;  // received some bytes and waits for more (BulkStatus::Held)
        int status = 0;
        int actualLength = 0;
    };

    static gboolean onIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
    static void onClientVanished(UMockdevIoctlBase *base, UMockdevIoctlClient *client,
                                 gpointer self);
    void handle(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void runControl(Urb &urb);
    void fillBulk(Urb &urb);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    bool reapDone(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void shutDownUrbs(UMockdevIoctlClient *client);
    void discard(UMockdevIoctlClient *client, unsigned long urbAddress);
    void claim(UMockdevIoctlClient *client, UMockdevIoctlData *arg, bool take);
    void release(Urb &urb);

    std::shared_ptr<CameraBoard> board_;
    UMockdevIoctlBase *base_;
    std::deque<Urb> urbs_;  // submission order; touched on umockdev's thread only
    std::vector<guint8> scratch_;
    int bulkCompletionsThisPass_ = 0;  // since libusb last found nothing to reap
    // Interface number -> the open file that claimed it; umockdev's thread only.
    std::map<unsigned int, UMockdevIoctlClient *> claims_;
};

}  // namespace Quorvex::emulator
