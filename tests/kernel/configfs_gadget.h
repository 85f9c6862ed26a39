// A USB gadget made in configfs: the device descriptor's identity, one configuration holding
// one FunctionFS function, and its binding to a device controller (UDC).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvex::test {

// Creates gadget `name` from an 18-byte device descriptor with FunctionFS instance `name`
// in configuration 1 at `maxSpeed` ("high-speed", "super-speed"), and mounts that
// function's files at `mountPoint`. Throws std::runtime_error naming what failed.
void makeFunctionFsGadget(const std::string &name, const std::vector<uint8_t> &deviceDescriptor,
                          const std::string &maxSpeed, const std::string &mountPoint);

// Binds gadget `name` to controller `udc` (its host sees a device plugged in), or unbinds
// it when `udc` is empty (unplugged). False when the kernel refused.
bool bindGadget(const std::string &name, const std::string &udc);

}  // namespace Quorvex::test
