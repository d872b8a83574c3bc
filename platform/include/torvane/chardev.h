// Character devices.
//
// Deliverables reach kernel character devices ("/dev/vbi", ...) only through
// these calls. By default they are libc's, with the path mapped under the
// path root. Tests install device models by path in their place; each open
// handle of a model is a real descriptor (an eventfd or a socketpair end), so
// the caller's poll works unchanged, while ioctl and read go to the model.
//
// Executables export these symbols (like the property functions), so shared
// libraries loaded into a test see the models that the test installs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace torvane::chardev {

// A test's model of one device node.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // Opens one handle. Returns a real descriptor the caller may poll (the
  // model keeps it readable while it has input), or -1 with errno set.
  virtual int Open(int flags) = 0;
  // Both: the result the driver would give, or -1 with errno set.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t count) = 0;
  // Called before the descriptor is closed.
  virtual void Release(int fd) = 0;
};

// The device's calls. Open maps the path under the path root unless a model
// is installed at that device path. On a descriptor that no model opened,
// Ioctl, Read and Close are libc's.
int Open(const char* device_path, int flags);
int Ioctl(int fd, unsigned long request, void* arg);
ssize_t Read(int fd, void* buf, size_t count);
int Close(int fd);

// Test side. Descriptors opened before a model is removed keep their model.
void InstallModel(const std::string& device_path, std::shared_ptr<DeviceModel> model);
void RemoveModel(const std::string& device_path);

}  // namespace torvane::chardev
