// The order in which devices were plugged in, from the numbers their buses gave them. libusb
// lists devices as it came across them (the newest first once it runs), which is no order a
// user can rely on.
#include "usbcam/plug_order.h"

#include <algorithm>
#include <cstdint>

namespace Quorvex::usbcam {

namespace {

// A bus numbers its devices 2 to 127 in turn (1 is its root hub), then starts again at the
// lowest free number.
constexpr int kDeviceNumbers = 126;

// How far after `from` the bus gives `to`, counting round.
int numbersAfter(uint8_t from, uint8_t to) { return (to - from + kDeviceNumbers) % kDeviceNumbers; }

}  // namespace

// On each bus the devices follow their numbers round from the one after the widest run of
// free numbers, where the bus's count last started again: 120, 127, 3 were plugged in that
// order. Without a wide run (no count round yet) that is the plain order of numbers.
void putInPlugOrder(libusb_device **devices, ssize_t count) {
    const auto earlier = [](libusb_device *a, libusb_device *b) {
        const uint8_t busA = libusb_get_bus_number(a);
        const uint8_t busB = libusb_get_bus_number(b);
        if (busA != busB) return busA < busB;
        return libusb_get_device_address(a) < libusb_get_device_address(b);
    };
    std::sort(devices, devices + count, earlier);
    for (ssize_t first = 0; first < count;) {
        const uint8_t bus = libusb_get_bus_number(devices[first]);
        ssize_t end = first + 1;
        while (end < count && libusb_get_bus_number(devices[end]) == bus) ++end;
        // The run of free numbers before each device, the first one's counted round from the
        // last one's.
        ssize_t oldest = first;
        int widest = -1;
        for (ssize_t i = first; i < end; ++i) {
            const ssize_t before = i == first ? end - 1 : i - 1;
            const int run = numbersAfter(libusb_get_device_address(devices[before]),
                                         libusb_get_device_address(devices[i]));
            if (run > widest) {
                widest = run;
                oldest = i;
            }
        }
        std::rotate(devices + first, devices + oldest, devices + end);
        first = end;
    }
}

}  // namespace Quorvex::usbcam
