// A thread's stay inside an operation on a device, so that the device's Close waits until every
// such thread has left. Device::Enter says whether the device may be used now (open, not
// closing) and counts the thread; Device::Leave lets it go.
#pragma once

namespace serial {

template <class Device>
class DeviceUse {
  public:
    explicit DeviceUse(Device& device) : FDevice(device), FEntered(device.Enter()) {}
    ~DeviceUse() {
        if (FEntered)
            FDevice.Leave();
    }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;
    explicit operator bool() const { return FEntered; }

  private:
    Device& FDevice;
    bool FEntered;
};

} // namespace serial
