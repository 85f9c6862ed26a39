// Ready-made scenes. Every scene keeps columns 224..239 equal within each even/odd line pair,
// because the Jetson Xavier NX line layout carries those pixels only once per pair.
#include "emulator/scene/scene.h"

#include <algorithm>
#include <cmath>

namespace Quorvex::emulator {
namespace {

// Signal strength of a surface at distance d, capped where the sensor would saturate.
float fadedAmplitude(float brightness, float distance) {
    return std::min(12000.0f, brightness / (distance * distance));
}

Scene emptyScene() {
    return Scene{std::vector<float>(kFramePixels), std::vector<float>(kFramePixels)};
}

}  // namespace

Scene planeScene(float distance, float amplitude) {
    return Scene{std::vector<float>(kFramePixels, distance),
                 std::vector<float>(kFramePixels, amplitude)};
}

Scene rampScene(float nearDistance, float farDistance) {
    Scene scene = emptyScene();
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            const float distance =
                nearDistance + (farDistance - nearDistance) * column / (kFrameWidth - 1);
            scene.depth[row * kFrameWidth + column] = distance;
            scene.amplitude[row * kFrameWidth + column] = fadedAmplitude(2000.0f, distance);
        }
    }
    return scene;
}

Scene boxScene() {
    constexpr float kWall = 3.0f;
    constexpr float kBox = 1.5f;
    constexpr float kBallFront = 1.0f;
    constexpr float kBallRadiusMetres = 0.3f;
    constexpr float kBallRow = 100.0f;
    constexpr float kBallColumn = 165.0f;
    constexpr float kBallRadiusPixels = 45.0f;
    Scene scene = planeScene(kWall, fadedAmplitude(8000.0f, kWall));
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            const int p = row * kFrameWidth + column;
            if (row >= 40 && row < 120 && column >= 25 && column < 105) {
                scene.depth[p] = kBox;
                scene.amplitude[p] = fadedAmplitude(6000.0f, kBox);
            }
            const float dy = (row - kBallRow) / kBallRadiusPixels;
            const float dx = (column - kBallColumn) / kBallRadiusPixels;
            const float r2 = dx * dx + dy * dy;
            if (r2 < 1.0f) {
                const float facing = std::sqrt(1.0f - r2);  // cosine of the surface's tilt
                const float distance = kBallFront + kBallRadiusMetres * (1.0f - facing);
                scene.depth[p] = distance;
                scene.amplitude[p] = fadedAmplitude(3000.0f, distance) * (0.3f + 0.7f * facing);
            }
        }
    }
    return scene;
}

}  // namespace Quorvex::emulator
