// _Ros2Publisher: a DepthPublisher fed by a camera's capture thread.
#include "python/ros2_binding.h"

#include <memory>
#include <string>

#include "camera/tof_camera.h"
#include "ros/depth_publisher.h"

namespace py = pybind11;

namespace Quorvex::python {
namespace {

// Attached at construction, detached by close() or when dropped; the camera stays alive
// while attached.
class AttachedPublisher {
  public:
    // The publisher is built before the camera is touched, so if its constructor throws, the
    // camera's listener is left as it was.
    AttachedPublisher(std::shared_ptr<QuorvexTOFCamera> camera,
                      const ros2::PublisherOptions &options)
        : camera(std::move(camera)), publisher(std::make_unique<ros2::DepthPublisher>(options)) {
        // The bare name camera would be the parameter, already moved from and therefore null;
        // this-> reaches the member.
        this->camera->setFrameListener(publisher->listener());
    }
    // Dropped by Python with the interpreter lock held, which the publisher thread may be
    // waiting for to log a line: the join waits without it.
    ~AttachedPublisher() {
        py::gil_scoped_release unlocked;
        // Does nothing after an explicit close(). The lock is taken again before the members go,
        // so if this was the last reference to the camera, destroyCamera releases the lock once
        // more for itself.
        close();
    }
    AttachedPublisher(const AttachedPublisher &) = delete;
    AttachedPublisher &operator=(const AttachedPublisher &) = delete;

    // A null publisher marks the closed state, which makes a second call harmless.
    void close() {
        if (!publisher) return;
        // Detached first, because the listener comes from the publisher that reset() destroys
        // below.
        camera->setFrameListener(nullptr);
        // The counts go away with the publisher, so they are saved before the reset: if it stood
        // at 120 published, the property still reads 120 after close().
        publishedBefore = publisher->published();
        droppedBefore = publisher->dropped();
        publisher.reset();
    }
    uint64_t published() const { return publisher ? publisher->published() : publishedBefore; }
    uint64_t dropped() const { return publisher ? publisher->dropped() : droppedBefore; }

  private:
    // close() does not reset this reference, so the camera object lives at least as long as this
    // one, even once detached.
    std::shared_ptr<QuorvexTOFCamera> camera;
    std::unique_ptr<ros2::DepthPublisher> publisher;
    uint64_t publishedBefore = 0;
    uint64_t droppedBefore = 0;
};

}  // namespace

void defineRos2Publisher(py::module_ &m) {
    // Python owns the object through the default unique_ptr holder, so dropping the last Python
    // reference runs the destructor.
    py::class_<AttachedPublisher>(m, "_Ros2Publisher")
        .def(py::init([](std::shared_ptr<QuorvexTOFCamera> camera, const std::string &ns, double fx,
                         double fy, double cx, double cy, uint32_t domain, bool reliable,
                         int32_t depth) {
                 // Filled by position: the order must follow the fields of PublisherOptions.
                 ros2::PublisherOptions options{
                     ns,
                     {fx, fy, cx, cy},
                     domain,
                     reliable ? ros2::Reliability::Reliable : ros2::Reliability::BestEffort,
                     depth};
                 // Runs without the interpreter lock because of the call guard, so nothing in this
                 // factory may touch Python objects.
                 return std::make_unique<AttachedPublisher>(std::move(camera), options);
             }),
             py::arg("camera"), py::arg("namespace"), py::arg("fx"), py::arg("fy"), py::arg("cx"),
             py::arg("cy"), py::arg("domain"), py::arg("reliable"), py::arg("depth"),
             py::call_guard<py::gil_scoped_release>(),
             "Publishes every depth frame the camera captures from now on under the ROS "
             "namespace (checked by the caller); RuntimeError saying why DDS refused.")
        .def("close", &AttachedPublisher::close, py::call_guard<py::gil_scoped_release>(),
             "Detaches from the camera and ends the publisher thread and its participant.")
        .def_property_readonly("published", &AttachedPublisher::published,
                               "Groups whose every topic was written.")
        .def_property_readonly("dropped", &AttachedPublisher::dropped,
                               "Frames the publisher could not take in time.");
}

}  // namespace Quorvex::python
