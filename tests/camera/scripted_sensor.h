// A sensor for camera tests: frames on demand, scripted results, a gate that holds getFrame.
#pragma once

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/tof_camera.h"

namespace Quorvex::test {

// What the test sees of its sensors; outlives them, since the camera deletes them.
struct SensorScript {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;  // "open", "start", "getFrame", "stop", "close", "destroy"
    int openResult = 0;
    int startResult = 0;
    int closeResult = 0;
    int frameResult = 0;
    bool gated = false;  // getFrame waits for allow() when set
    int allowed = 0;     // frames the gate lets through
    int framesEntered = 0;
    int frameValue = 0;        // raw word written to the whole group, incremented per frame
    bool fixedPhases = false;  // write phaseWords instead: one word per phase image
    uint16_t phaseWords[4] = {};
    std::string lastPath;
    int lastIndex = -1;
    // The controls offered, and each control set with the thread that set it.
    std::vector<Quorvex::ControlInfo> controls;
    std::vector<std::pair<std::string, int64_t>> controlsSet;
    std::thread::id controlThread;
    std::thread::id frameThread;

    void allow(int frames) {
        std::lock_guard<std::mutex> guard(lock);
        allowed += frames;
        changed.notify_all();
    }
    // Waits until getFrame has been entered that many times.
    void waitForEntered(int count) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return framesEntered >= count; });
    }
    int entered() {
        std::lock_guard<std::mutex> guard(lock);
        return framesEntered;
    }
    int count(const std::string &call) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto &c : calls) n += c == call;
        return n;
    }
    void record(const std::string &call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        changed.notify_all();
    }
};

class ScriptedSensor : public Quorvex::QuorvexTOFSensor {
  public:
    explicit ScriptedSensor(std::shared_ptr<SensorScript> script) : script(std::move(script)) {}
    ~ScriptedSensor() override { script->record("destroy"); }
    int open() override { return recorded("open", script->openResult); }
    int close() override { return recorded("close", script->closeResult); }
    int start() override { return recorded("start", script->startResult); }
    int stop() override { return recorded("stop", 0); }
    int setControl(int, int) override { return 0; }
    std::vector<Quorvex::ControlInfo> controls() override {
        std::lock_guard<std::mutex> guard(script->lock);
        return script->controls;
    }
    int setNamedControl(const std::string &name, int64_t value) override {
        std::lock_guard<std::mutex> guard(script->lock);
        script->controlsSet.emplace_back(name, value);
        script->controlThread = std::this_thread::get_id();
        for (Quorvex::ControlInfo &control : script->controls) {
            if (control.name == name) control.value = value;
        }
        return 0;
    }

    // Writes the incremented frameValue into every word of the group, or the fixed phase words.
    int getFrame(uint8_t *dst, Quorvex::CaptureStamp *) override {
        std::unique_lock<std::mutex> guard(script->lock);
        ++script->framesEntered;
        script->frameThread = std::this_thread::get_id();
        script->changed.notify_all();
        script->changed.wait(guard, [&] { return !script->gated || script->allowed > 0; });
        if (script->gated) --script->allowed;
        const uint16_t word = static_cast<uint16_t>(++script->frameValue);
        for (int i = 0; i < Quorvex::kGroupBytes; i += 2) {
            const uint16_t *source =
                script->fixedPhases ? &script->phaseWords[i / kPhaseBytes] : &word;
            std::memcpy(dst + i, source, 2);
        }
        return script->frameResult;
    }

  private:
    static constexpr int kPhaseBytes = static_cast<int>(Quorvex::PHASE_BYTES);
    int recorded(const char *call, int result) {
        script->record(call);
        return result;
    }
    std::shared_ptr<SensorScript> script;
};

// A factory whose sensors all report to one script.
inline Quorvex::SensorFactory scriptedFactory(const std::shared_ptr<SensorScript> &script) {
    Quorvex::SensorFactory factory;
    factory.csi = [script](const char *path, Quorvex::BoardModel) {
        script->lastPath = path;
        return std::make_unique<ScriptedSensor>(script);
    };
    factory.usb = [script](const char *path, int32_t index) {
        script->lastPath = path;
        script->lastIndex = index;
        return std::make_unique<ScriptedSensor>(script);
    };
    return factory;
}

// The first converted raw sample of a RAW frame: identifies which scripted frame it holds.
inline int frameNumber(Quorvex::LinkNode *node) {
    return static_cast<int16_t *>(node->data->getData(Quorvex::RAW_FRAME))[0] / 16;
}

}  // namespace Quorvex::test
