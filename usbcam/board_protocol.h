// The camera board's protocol as both its ends know it: USB identity, vendor requests, the
// board controller's registers, the user-data area and the two image stream formats. The
// driver speaks it and the emulator answers it; neither keeps a number of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvex::usbcam::board {

// USB identity. Boards carry the maker's vendor id or, unprogrammed, the USB chip's.
constexpr uint16_t kVendorId = 0x52CB;
constexpr uint16_t kChipVendorId = 0x04B4;
constexpr uint16_t kUsb2Product = 0x52CB;
constexpr uint16_t kUsb2AltProduct = 0x02F1;
// The USB 3 board that sends payload headers, and the one that sends marker blocks.
constexpr uint16_t kPayloadHeaderProduct = 0x03F1;
constexpr uint16_t kUsb3MarkerProduct = 0x03F2;
// The image stream's bulk IN endpoint.
constexpr uint8_t kBulkInEndpoint = 0x82;

constexpr bool isKnownVendor(uint16_t vendorId) {
    return vendorId == kVendorId || vendorId == kChipVendorId;
}
constexpr bool isUsb2Product(uint32_t productId) {
    return productId == kUsb2Product || productId == kUsb2AltProduct;
}
constexpr bool isUsb3Product(uint32_t productId) {
    return productId == kPayloadHeaderProduct || productId == kUsb3MarkerProduct;
}

// Vendor requests on endpoint 0.
constexpr uint8_t kRequestFirmwareVersion = 0x80;  // reply: major, minor
constexpr uint8_t kRequestStartStream = 0xA1;      // USB 3 boards only
constexpr uint8_t kRequestStopStream = 0xA2;
constexpr uint8_t kRequestReadClock = 0xB0;  // reply: the time tag
constexpr uint8_t kRequestSetClock = 0xB1;   // data: the sync block
constexpr uint8_t kRequestReadUserData = 0xF7;
constexpr uint8_t kRequestWriteUserData = 0xF8;
// I2C register access, named by register number and value widths in bits. wValue holds the
// device address in its high byte; an 8-bit register number goes in wIndex's high byte.
constexpr uint8_t kRequestRead8_16 = 0xD4;
constexpr uint8_t kRequestWrite8_16 = 0xD5;
constexpr uint8_t kRequestRead8_8 = 0xD6;
constexpr uint8_t kRequestWrite8_8 = 0xD7;
constexpr uint8_t kRequestRead16_8 = 0xDF;
constexpr uint8_t kRequestWrite16_8 = 0xE0;
constexpr uint8_t kRequestWrite16_16 = 0xE1;
constexpr uint8_t kRequestRead16_16 = 0xE2;
constexpr uint8_t kRequestWrite16_32 = 0xE5;
constexpr uint8_t kRequestRead16_32 = 0xE6;

// Set-up commands of the ToF sensor, sent from the board sections of a configuration.
constexpr bool isTofSetupRequest(uint8_t request) {
    return request == 0xF3 || request == 0xF6 || request == 0xF9;
}

// Clock synchronisation: the time tag opens with the board's time, the sync block hands it
// back followed by the host's (both 8 bytes, least significant first).
constexpr size_t kTimeTagLength = 24;
constexpr size_t kSyncBlockLength = 16;
constexpr size_t kSyncHostTimeOffset = 8;

// The board controller on the board's I2C bus and its registers.
constexpr uint8_t kControllerAddress = 0x46;
constexpr uint8_t kControllerVersionReg = 0;
constexpr uint8_t kControllerCloseReg = 1;
constexpr uint8_t kStreamControlReg = 3;
constexpr uint8_t kControllerScratchReg = 4;
constexpr uint8_t kControllerIdReg = 5;  // three registers, 5 to 7
constexpr uint8_t kModeReg = 8;
constexpr uint8_t kFrameReadyReg = 9;
// Stream control: reset, hold, release; a rising trigger bit takes a single shot.
constexpr uint8_t kStreamReset = 0xC0;
constexpr uint8_t kStreamHold = 0x40;
constexpr uint8_t kStreamRelease = 0x00;
constexpr uint8_t kStreamTriggerBit = 0x20;
// What the host writes to stream control to start and to stop the stream.
inline constexpr uint8_t kStreamStartSequence[] = {kStreamReset, kStreamHold, kStreamRelease};
inline constexpr uint8_t kStreamStopSequence[] = {kStreamReset, kStreamHold};
// Mode: continuous streaming, or single-shot mode; bit 0 clears the frame-ready flag.
constexpr uint8_t kModeContinuous = 0x00;
constexpr uint8_t kModeSingleShot = 0x80;
constexpr uint8_t kModeClearFrameReady = 0x01;

// The user-data area, addressed from wValue 0x1C00, with the serial number at its end.
constexpr size_t kUserDataSize = 1024;
constexpr uint16_t kUserDataBase = 0x1C00;
constexpr uint16_t kSerialOffset = 1008;
constexpr uint8_t kSerialLength = 16;

// Marker stream: image data in blocks, each frame closed by a marker block. Sequence number
// and valid count are big-endian 16-bit, the board time little-endian 64-bit; the valid count
// is the bytes of the frame's last data block (0: all of it).
constexpr size_t kMarkerBlockSize = 512;
constexpr size_t kMarkerPatternOffset = 4;
inline constexpr uint8_t kMarkerPattern[] = {5, 6, 7, 8, 9, 0xAA};
constexpr size_t kMarkerAuxiliaryOffset = 11;
constexpr size_t kMarkerSequenceOffset = 14;
constexpr size_t kMarkerBoardTimeOffset = 16;
constexpr size_t kMarkerValidCountOffset = 510;

// Payload-header stream: payloads of kPayloadSize bytes in the manner of USB Video Class,
// whose header length byte is followed by the flags; image data from kPayloadDataOffset.
constexpr size_t kPayloadSize = 16384;
constexpr uint8_t kPayloadHeaderLength = 12;
constexpr size_t kPayloadFlagsOffset = 1;
constexpr uint8_t kPayloadFid = 0x01;
constexpr uint8_t kPayloadEof = 0x02;
constexpr size_t kPayloadDataOffset = 16;

}  // namespace Quorvex::usbcam::board
