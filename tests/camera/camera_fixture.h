// A started camera over a scripted sensor, and a watchdog for calls that must not block.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "camera/tof_camera.h"
#include "tests/camera/scripted_sensor.h"

namespace Quorvex::test {

class CameraTest : public ::testing::Test {
  protected:
    void SetUp() override { freshCamera(); }
    // A new camera over the same script (the ready count survives stop and init, so cases
    // that count frames start from a new camera).
    void freshCamera() {
        openGate();
        camera.reset();
        script->gated = true;
        camera =
            std::make_unique<Quorvex::QuorvexTOFCamera>("/nonexistent", scriptedFactory(script));
    }
    void TearDown() override {
        openGate();
        camera.reset();
    }
    void initAndStart(Quorvex::OutputType type = Quorvex::RAW) {
        ASSERT_EQ(camera->init(Quorvex::CSI, type, 0), 0);
        ASSERT_EQ(camera->start(), 0);
    }
    // Scripted frames whose every pixel measures 2 m at 37.5 MHz, amplitude 8.
    void flatFrames() {
        script->fixedPhases = true;
        script->phaseWords[1] = 0x0001;  // s1 = 16
    }
    void openGate() {
        std::lock_guard<std::mutex> guard(script->lock);
        script->gated = false;
        script->changed.notify_all();
    }
    // Runs call on another thread; if it is still blocked after a generous wait, opens the
    // gate so that the test ends, and reports the block.
    template <typename Call>
    auto withoutBlocking(Call call) {
        auto result = std::async(std::launch::async, call);
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "call blocked while the sensor delivered nothing";
            openGate();
        }
        return result.get();
    }

    std::shared_ptr<SensorScript> script = std::make_shared<SensorScript>();
    std::unique_ptr<Quorvex::QuorvexTOFCamera> camera;
};

}  // namespace Quorvex::test
