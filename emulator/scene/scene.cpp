// Ready-made scenes. Every scene keeps columns 224..239 equal within each even/odd line pair,
// because the Jetson Xavier NX line layout carries those pixels only once per pair.
#include "emulator/scene/scene.h"

#include <algorithm>
#include <cmath>

namespace Quorvex::emulator {
namespace {

struct Surface {
    float depth;
    float amplitude;
};

// Signal strength of a surface at distance d, capped where the sensor would saturate.
float fadedAmplitude(float brightness, float distance) {
    return std::min(12000.0f, brightness / (distance * distance));
}

Scene emptyScene() {
    return Scene{std::vector<float>(kFramePixels), std::vector<float>(kFramePixels), {}, {}};
}

// What the box scene shows at a point of the image, in pixels (pixel centres at whole
// numbers). The box's edges lie inside pixels, so that the pixels along them see both the box
// and the wall, while the pixel centres see what they always did.
Surface boxSurface(float row, float column) {
    constexpr float kWall = 3.0f;
    constexpr float kBox = 1.5f;
    constexpr float kBallFront = 1.0f;
    constexpr float kBallRadiusMetres = 0.3f;
    constexpr float kBallRow = 100.0f;
    constexpr float kBallColumn = 165.0f;
    constexpr float kBallRadiusPixels = 45.0f;
    Surface surface{kWall, fadedAmplitude(8000.0f, kWall)};
    if (row >= 39.8f && row < 119.8f && column >= 24.7f && column < 104.7f) {
        surface = Surface{kBox, fadedAmplitude(6000.0f, kBox)};
    }
    const float dy = (row - kBallRow) / kBallRadiusPixels;
    const float dx = (column - kBallColumn) / kBallRadiusPixels;
    const float r2 = dx * dx + dy * dy;
    if (r2 < 1.0f) {
        const float facing = std::sqrt(1.0f - r2);  // cosine of the surface's tilt
        const float distance = kBallFront + kBallRadiusMetres * (1.0f - facing);
        surface = Surface{distance, fadedAmplitude(3000.0f, distance) * (0.3f + 0.7f * facing)};
    }
    return surface;
}

}  // namespace

Scene planeScene(float distance, float amplitude) {
    return Scene{std::vector<float>(kFramePixels, distance),
                 std::vector<float>(kFramePixels, amplitude),
                 {},
                 {}};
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
    Scene scene = emptyScene();
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            const Surface surface = boxSurface(static_cast<float>(row), static_cast<float>(column));
            scene.depth[row * kFrameWidth + column] = surface.depth;
            scene.amplitude[row * kFrameWidth + column] = surface.amplitude;
        }
    }
    const size_t finePixels = static_cast<size_t>(kFineWidth) * kFineHeight;
    scene.fineDepth.resize(finePixels);
    scene.fineAmplitude.resize(finePixels);
    for (int row = 0; row < kFineHeight; ++row) {
        for (int column = 0; column < kFineWidth; ++column) {
            // Sub-pixel centres, spread evenly over the pixel around its centre.
            const Surface surface =
                boxSurface((row + 0.5f) / kSubpixels - 0.5f, (column + 0.5f) / kSubpixels - 0.5f);
            scene.fineDepth[static_cast<size_t>(row) * kFineWidth + column] = surface.depth;
            scene.fineAmplitude[static_cast<size_t>(row) * kFineWidth + column] = surface.amplitude;
        }
    }
    return scene;
}

}  // namespace Quorvex::emulator
