// Frames of a camera showing the box scene, checked as the kernel smoke tests check them.
#pragma once

#include <chrono>
#include <cstdint>

#include "camera/tof_camera.h"
#include "emulator/scene/scene.h"

namespace Quorvex::test {

// The scene every source of the kernel smoke tests shows.
const emulator::Scene &shownScene();

// Depth within 5 mm where the signal is strong enough for millimetres, amplitude within 8.
void expectSceneDepth(LinkNode *node);

// Frames of a started camera, each checked against the scene and given back; returns how many
// groups the camera dropped in between (a slow guest may lose some).
uint64_t expectSceneFrames(QuorvexTOFCamera &camera, int count);

// Waits on a camera whose frames stopped: frames already captured come first, then a wait
// must end at its time-out. Returns how long that last wait took.
std::chrono::milliseconds drainedWait(QuorvexTOFCamera &camera, std::chrono::milliseconds timeout);

}  // namespace Quorvex::test
