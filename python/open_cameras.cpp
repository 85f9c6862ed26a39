// Cameras closed at exit (see open_cameras.h).
#include "python/open_cameras.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace py = pybind11;

namespace Quorvex::python {
namespace {

std::mutex camerasLock;
std::vector<std::weak_ptr<QuorvexTOFCamera>> cameras;

// A camera goes without the interpreter lock: its capture thread, which it joins, may be
// waiting for the lock to log a message.
void destroyCamera(QuorvexTOFCamera *camera) {
    if (PyGILState_Check() == 0) {
        delete camera;
        return;
    }
    py::gil_scoped_release unlocked;
    delete camera;
}

void closeAll() {
    std::vector<std::shared_ptr<QuorvexTOFCamera>> alive;
    {
        std::lock_guard<std::mutex> guard(camerasLock);
        for (const auto &camera : cameras) {
            if (auto held = camera.lock()) alive.push_back(std::move(held));
        }
        cameras.clear();
    }
    py::gil_scoped_release unlocked;
    for (const auto &camera : alive) camera->close();
}

}  // namespace

std::shared_ptr<QuorvexTOFCamera> makeClosedAtExit() {
    std::shared_ptr<QuorvexTOFCamera> camera(new QuorvexTOFCamera(), &destroyCamera);
    std::lock_guard<std::mutex> guard(camerasLock);
    cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                                 [](const auto &known) { return known.expired(); }),
                  cameras.end());
    cameras.push_back(camera);
    return camera;
}

void closeCamerasAtExit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&closeAll));
}

}  // namespace Quorvex::python
