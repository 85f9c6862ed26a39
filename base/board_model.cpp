// Host board detection: the capture hardware's sample position and line layout depend on it.
#include "base/board_model.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/camera_messages.h"

namespace Quorvex {
namespace {

// A detail for whoever debugs the capture, not news for a program that logs its own info.
BoardModel report(const char *message, BoardModel model) {
    cameraMessages().emit(MessageLevel::Debug, "camera", stdout, message);
    return model;
}

}  // namespace

BoardModel detectBoardModel(const char *modelPath) {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(modelPath, "r"), &std::fclose);
    if (!file) return BOARD_UNKNOWN;
    char model[100] = {};
    // An empty file opens but yields no line; the empty text then lacks "Jetson" and gives
    // BOARD_OTHER, not BOARD_UNKNOWN.
    if (std::fgets(model, sizeof model, file.get()) == nullptr) model[0] = '\0';

    // Tested first, so the checks below run only on Jetson text: "Nano" without "Jetson" ends here
    // as BOARD_OTHER.
    if (std::strstr(model, "Jetson") == nullptr) {
        return report("Identify model is Raspberry_Pi or other", BOARD_OTHER);
    }
    if (std::strstr(model, "Xavier") != nullptr) {
        return report("Identify model is Jetson Xavier NX", BOARD_JETSON_XAVIER_NX);
    }
    if (std::strstr(model, "TX1") != nullptr || std::strstr(model, "Nano") != nullptr) {
        return report("Identify model is Jetson Nano", BOARD_JETSON_NANO);
    }
    return report("Jetson other Model!", BOARD_JETSON_OTHER);
}

}  // namespace Quorvex
