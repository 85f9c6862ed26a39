// The driver's side of control scripts: the callbacks that carry a script's register and
// vendor requests to the driver object whose handle is the user pointer, and
// registerCtrls/setCtrl.
#include <cstring>
#include <string>

#include "usbcam/controller.h"
#include "usbcam/driver_messages.h"
#include "usbcam/live_drivers.h"
#include "usbcam/tq_usb_camera_lib.h"

using namespace Quorvex::usbcam;

namespace {

constexpr unsigned char kHostToDevice = 0x00;

int writeSensor(uint32_t reg, uint32_t value, void *user) {
    const live_drivers::Lease driver = live_drivers::find(user);
    return driver.get() != nullptr ? driver.get()->writeSensorReg(reg, value)
                                   : USB_CAMERA_DEVICE_ERROR;
}

int readSensor(uint32_t reg, uint32_t *value, void *user) {
    const live_drivers::Lease driver = live_drivers::find(user);
    return driver.get() != nullptr ? driver.get()->readSensorReg(reg, value)
                                   : USB_CAMERA_DEVICE_ERROR;
}

int sendVendorRequest(uint8_t request, uint16_t value, uint16_t index, uint32_t length,
                      uint8_t *data, void *user) {
    const live_drivers::Lease driver = live_drivers::find(user);
    if (driver.get() == nullptr) return USB_CAMERA_DEVICE_ERROR;
    unsigned int transferred = 0;
    return driver.get()->SendVRCommand(request, kHostToDevice, value, index, length, data,
                                       &transferred);
}

// The driver whose registerCtrls or setCtrl runs on this thread: the controller's messages,
// which name no driver, are its failures.
thread_local TqUsbCameraLib *scriptCaller = nullptr;

class ScriptCall {
  public:
    explicit ScriptCall(TqUsbCameraLib *driver) : previous(scriptCaller) { scriptCaller = driver; }
    ~ScriptCall() { scriptCaller = previous; }
    ScriptCall(const ScriptCall &) = delete;
    ScriptCall &operator=(const ScriptCall &) = delete;

  private:
    TqUsbCameraLib *previous;
};

// A control's failure (a script error, a function that is not there).
void printLine(const char *text) {
    if (scriptCaller != nullptr) scriptCaller->noteScriptFailure(text);
    sayDriverMessage(Quorvex::MessageLevel::Error, stdout, text);
}

}  // namespace

void TqUsbCameraLib::noteScriptFailure(const char *text) {
    std::string said(text);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    fail(0, std::move(said));
}

void Quorvex::usbcam::ControllerDeleter::operator()(Controller *controller) const {
    deinit_controller(controller);
}

// A controller whose Lua state could not be created stays: its calls then fail.
void TqUsbCameraLib::createController() {
    Controller *created = nullptr;
    init_controller(&created, readSensor, writeSensor, sendVendorRequest, printLine);
    controller.reset(created);
}

int TqUsbCameraLib::registerCtrls(Control *controls, unsigned int count) {
    const ScriptCall call(this);
    return register_ctrls(controller.get(), controls, count);
}

int TqUsbCameraLib::setCtrl(char const *name, long long value, void *user) {
    const ScriptCall call(this);
    return set_ctrl(controller.get(), name, value, user);
}
