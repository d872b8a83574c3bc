/*
 * Sends open, ioctl, read and close calls on character devices either to an installed DeviceModel
 * or to the system. InstallModel() ties a model to a device path; Open() finds it there and ties
 * the descriptor it returns to the same model, which is how the later calls find it. Both maps
 * share one mutex, which is not held while a model's Open, Ioctl, Read or Release runs.
 */
#include "torvane/chardev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "torvane/paths.h"

namespace torvane::chardev {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<DeviceModel>> by_path;
  std::map<int, std::shared_ptr<DeviceModel>> by_fd;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used by threads still running at exit
  return *r;
}

// Returns a shared pointer, so the model outlives a call in progress even if another thread closes
// the descriptor meanwhile.
std::shared_ptr<DeviceModel> ModelOf(int fd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.by_fd.find(fd);
  return it == r.by_fd.end() ? nullptr : it->second;
}

}  // namespace

int Open(const char* device_path, int flags) {
  if (device_path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::shared_ptr<DeviceModel> model;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.by_path.find(device_path);
    if (it != r.by_path.end()) model = it->second;
  }
  // Models are looked up by the unmapped path; only the fall-back goes through the path root.
  if (model == nullptr) return ::open(MapPath(device_path).c_str(), flags | O_CLOEXEC);
  int fd = model->Open(flags);
  if (fd < 0) return -1;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.by_fd[fd] = std::move(model);
  return fd;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  if (auto model = ModelOf(fd)) return model->Ioctl(fd, request, arg);
  return ::ioctl(fd, request, arg);
}

ssize_t Read(int fd, void* buf, size_t count) {
  if (auto model = ModelOf(fd)) return model->Read(fd, buf, count);
  return ::read(fd, buf, count);
}

int Close(int fd) {
  std::shared_ptr<DeviceModel> model;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.by_fd.find(fd);
    if (it != r.by_fd.end()) {
      model = std::move(it->second);
      // Forget the number before ::close() frees it, or a new file that gets the same number would
      // be taken for this device.
      r.by_fd.erase(it);
    }
  }
  if (model != nullptr) model->Release(fd);
  return ::close(fd);
}

void InstallModel(const std::string& device_path, std::shared_ptr<DeviceModel> model) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.by_path[device_path] = std::move(model);
}

void RemoveModel(const std::string& device_path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Descriptors that are already open keep their model through by_fd; only later opens are
  // affected.
  r.by_path.erase(device_path);
}

}  // namespace torvane::chardev
