// The transport between processes: the endpoint, connections and their
// reader threads, frames to and from parcels, reference counts across
// processes, and the service files.
//
// Reference counting: when a frame gives another process one of our
// objects, the object gets an entry in Driver::exports holding a strong
// reference and counting the references given to that process. The other
// process counts what arrived (LocalBinder::received) and, when its node
// goes, sends those back in one release frame; the entry goes when no
// process holds it, or when the holders die. A process passing on a third
// process's object first has the owner grant a reference to the receiver.
//
// Reader threads never run user code and never wait on another process:
// calls, service lookups and the last references to our objects go to
// binder threads.
#define LOG_TAG "binder"

#include "transport.h"

#include <android/binder_parcel.h>
#include <fcntl.h>
#include <log/log.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <torvane/make_dirs.h>
#include <torvane/paths.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "frame.h"

namespace torvane::binder {

struct Connection {
  Connection(android::base::unique_fd f, pid_t p, uid_t u) : fd(std::move(f)), pid(p), uid(u) {}
  const android::base::unique_fd fd;
  const pid_t pid;
  const uid_t uid;
  std::mutex send_mu;
  std::shared_ptr<DomainState> domain;  // the peer's; set before the reader starts
};

namespace {

constexpr char kBinderDir[] = "/dev/socket/binder";
constexpr char kServicesDir[] = "/dev/socket/binder/services";
constexpr char kDeclaredFile[] = "/dev/socket/binder/declared";
// A peer that takes no bytes for this long counts as dead.
constexpr int kSendTimeoutSeconds = 10;

pid_t SelfPid() {
  static const pid_t pid = getpid();
  return pid;
}

std::atomic<uint64_t> g_next_seq{1};

std::string EndpointPath(pid_t pid) { return MapPath(kBinderDir) + "/" + std::to_string(pid); }

// ---- peers and connections ----

// REQUIRES: mu held. The domain standing for process `pid`, made on first need.
std::shared_ptr<DomainState> PeerDomainLocked(pid_t pid) {
  std::shared_ptr<DomainState>& domain = D().peers[pid];
  if (!domain) {
    domain = std::make_shared<DomainState>();
    domain->name = "pid:" + std::to_string(pid);
    domain->pid = pid;
    domain->uid = 0;
    domain->peer = std::make_shared<Peer>();
    domain->peer->pid = pid;
  }
  return domain;
}

// Drops references to our objects on a binder thread: their last one runs
// user code (onDestroy), which a reader thread never does.
void ReleaseLater(std::vector<LocalBinder*> nodes) {
  if (nodes.empty()) return;
  auto work = std::make_unique<Work>();
  work->fn = [nodes = std::move(nodes)] {
    for (LocalBinder* node : nodes) AIBinder_decStrong(node);
  };
  DeferredWakeups wakeups;
  std::lock_guard<std::mutex> lock(D().mu);
  EnqueueLocked(D().default_domain.get(), D().default_domain, std::move(work));
}

// The process `domain` stands for is gone, or misbehaved: its proxies die,
// calls to it fail, and what it held of ours is let go.
void PeerDied(const std::shared_ptr<DomainState>& domain) {
  std::vector<std::shared_ptr<Connection>> conns;
  std::vector<LocalBinder*> released;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (!domain->alive) return;
    auto it = D().peers.find(domain->peer->pid);
    if (it != D().peers.end() && it->second == domain) D().peers.erase(it);
    conns.swap(domain->peer->conns);
    domain->peer->calls.clear();  // their replies are in domain->pending too
    for (auto e = D().exports.begin(); e != D().exports.end();) {
      e->second.held.erase(domain->peer->pid);
      if (e->second.held.empty()) {
        released.push_back(e->second.node);
        e = D().exports.erase(e);
      } else {
        ++e;
      }
    }
  }
  for (auto& c : conns) shutdown(c->fd.get(), SHUT_RDWR);
  KillDomain(domain);
  ReleaseLater(std::move(released));
}

void ReadLoop(std::shared_ptr<Connection> conn);

std::shared_ptr<Connection> Adopt(android::base::unique_fd fd, pid_t pid, uid_t uid,
                                  std::shared_ptr<DomainState> domain) {
  timeval tv{kSendTimeoutSeconds, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto conn = std::make_shared<Connection>(std::move(fd), pid, uid);
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (!domain) {
      domain = PeerDomainLocked(pid);
    } else if (!domain->alive) {
      return nullptr;
    }
    conn->domain = domain;
    domain->uid = uid;
    domain->peer->uid = uid;
    domain->peer->conns.push_back(conn);
  }
  std::thread([conn] {
    pthread_setname_np(pthread_self(), ("binder:rd_" + std::to_string(conn->pid)).substr(0, 15).c_str());
    ReadLoop(conn);
  }).detach();
  return conn;
}

void AcceptLoop(int listener) {
  bool failing = false;
  while (true) {
    android::base::unique_fd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: keep serving those we have and try again later,
      // with one line until it works again.
      if (!failing) ALOGE("endpoint: accept failed: %s", strerror(errno));
      failing = true;
      usleep(50 * 1000);
      continue;
    }
    failing = false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0 ||
        cred.pid == SelfPid()) {
      ALOGE("endpoint: refusing a connection without a peer process");
      continue;
    }
    Adopt(std::move(fd), cred.pid, cred.uid, nullptr);
  }
}

// Listens at this process's endpoint, once. False when it cannot.
bool EnsureEndpoint() {
  static std::once_flag once;
  static bool listening = false;
  std::call_once(once, [] {
    torvane::MakeDirs(MapPath(kBinderDir));
    std::string path = EndpointPath(SelfPid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      ALOGE("endpoint path too long: %s", path.c_str());
      return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());  // a dead process's with our pid
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
      ALOGE("cannot listen at %s: %s", path.c_str(), strerror(errno));
      if (fd >= 0) close(fd);
      return;
    }
    listening = true;
    std::thread([fd] {
      pthread_setname_np(pthread_self(), "binder:accept");
      AcceptLoop(fd);
    }).detach();
  });
  return listening;
}

// The connection to send to `domain`'s process on, opened on first need;
// null when the process is gone (then it is dead for us).
std::shared_ptr<Connection> ConnectionTo(const std::shared_ptr<DomainState>& domain) {
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (!domain->alive) return nullptr;
    if (!domain->peer->conns.empty()) return domain->peer->conns.front();
  }
  EnsureEndpoint();  // so that it can hand our objects to third processes
  pid_t pid = domain->peer->pid;
  std::string path = EndpointPath(pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ucred cred{};
  socklen_t len = sizeof cred;
  bool ok = fd.get() >= 0 && path.size() < sizeof addr.sun_path;
  if (ok) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int r;
    do {
      r = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    ok = r == 0 && getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
  }
  // The socket file may be a dead process's, bound again by another.
  if (!ok || cred.pid != pid) {
    PeerDied(domain);
    return nullptr;
  }
  std::shared_ptr<Connection> conn = Adopt(std::move(fd), pid, cred.uid, domain);
  if (!conn) return nullptr;
  std::lock_guard<std::mutex> lock(D().mu);
  return domain->peer->conns.empty() ? nullptr : domain->peer->conns.front();
}

bool Send(const std::shared_ptr<Connection>& conn, const Frame& frame, const std::vector<int>& fds) {
  std::vector<uint8_t> bytes = EncodeFrame(frame);
  std::string why;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(conn->send_mu);
    ok = WriteFrame(conn->fd.get(), bytes, fds, &why);
  }
  if (!ok) {
    if (!why.empty()) ALOGE("connection to pid %d: %s; closing it", conn->pid, why.c_str());
    PeerDied(conn->domain);
  }
  return ok;
}

// ---- parcels to frames and back ----

// REQUIRES: mu held. Our object, given once more to process `to`.
uint64_t ExportLocked(LocalBinder* node, pid_t to) {
  Driver& d = D();
  if (node->export_id == 0) node->export_id = d.next_export++;
  auto [it, added] = d.exports.try_emplace(node->export_id, Driver::Export{node, {}});
  if (added) AIBinder_incStrong(node);
  ++it->second.held[to];
  return node->export_id;
}

binder_status_t Grant(const std::shared_ptr<DomainState>& owner, uint64_t id, pid_t to);

// The parcel's objects as wire records for the process `to` stands for,
// with the references it will hold. REQUIRES: mu not held.
void Flatten(const AParcel& parcel, const std::shared_ptr<DomainState>& to, WireParcel* wire,
             std::vector<int>* fds) {
  wire->data = parcel.data;
  std::vector<std::pair<std::shared_ptr<DomainState>, uint64_t>> grants;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    for (const auto& [offset, object] : parcel.objects) {
      WireObject o;
      o.offset = static_cast<uint32_t>(offset);
      if (object.type == kObjectFd) {
        o.kind = kWireFd;
        fds->push_back(object.fd.get());
      } else if (object.node == nullptr) {
        o.kind = kWireNullBinder;
      } else {
        auto* node = static_cast<LocalBinder*>(object.node);
        o.kind = kWireBinder;
        if (!node->home->peer) {
          o.owner = SelfPid();
          o.id = ExportLocked(node, to->peer->pid);
        } else {
          o.owner = node->home->peer->pid;
          o.id = node->remote_id;
          if (node->home != to) grants.emplace_back(node->home, node->remote_id);
        }
      }
      wire->objects.push_back(o);
    }
  }
  // A failed grant leaves the receiver a reference its owner refuses,
  // which then reads as a dead object.
  for (auto& [owner, id] : grants) Grant(owner, id, to->peer->pid);
}

// REQUIRES: mu held. A node for object `id` of `domain`'s process.
LocalBinder* ImportLocked(const std::shared_ptr<DomainState>& domain, uint64_t id) {
  LocalBinder*& slot = domain->peer->imports[id];
  if (slot == nullptr || !TryIncStrong(slot)) {
    slot = new LocalBinder;
    slot->home = domain;
    slot->remote_id = id;
  }
  ++slot->received;
  return slot;
}

// REQUIRES: mu held. Rebuilds a parcel that came from `from`.
bool UnflattenLocked(Frame* frame, const Connection& from, AParcel* out, std::string* why) {
  WireParcel& wire = frame->parcel;
  out->data = std::move(wire.data);
  size_t next_fd = 0;
  for (const WireObject& o : wire.objects) {
    AParcel::Object object;
    if (o.kind == kWireFd) {
      object.type = kObjectFd;
      object.fd = std::move(frame->fds[next_fd++]);
    } else if (o.kind == kWireNullBinder) {
      object.type = kObjectBinder;
    } else if (o.owner == SelfPid()) {
      auto it = D().exports.find(o.id);
      if (it == D().exports.end() || it->second.held.count(from.pid) == 0) {
        *why = "names our object " + std::to_string(o.id) + ", which it does not hold";
        return false;
      }
      object.type = kObjectBinder;
      object.node = it->second.node;
      AIBinder_incStrong(object.node);
    } else {
      std::shared_ptr<DomainState> owner = o.owner == from.pid ? from.domain : PeerDomainLocked(o.owner);
      object.type = kObjectHandle;
      object.node = ImportLocked(owner, o.id);
    }
    out->objects[o.offset] = std::move(object);
  }
  return true;
}

// Sends a request and waits for its reply (Reply::parcel set on success).
binder_status_t Request(const std::shared_ptr<DomainState>& domain, Frame* frame, const std::vector<int>& fds,
                        std::shared_ptr<Reply>* reply_out) {
  std::shared_ptr<Connection> conn = ConnectionTo(domain);
  if (!conn) return STATUS_DEAD_OBJECT;
  auto reply = std::make_shared<Reply>();
  frame->seq = g_next_seq++;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (!domain->alive) return STATUS_DEAD_OBJECT;
    domain->peer->calls[frame->seq] = reply;
    domain->pending.insert(reply);
  }
  Send(conn, *frame, fds);  // a failure kills the peer, which fails the reply
  std::unique_lock<std::mutex> lock(D().mu);
  reply->cv.wait(lock, [&] { return reply->done; });
  *reply_out = reply;
  return reply->status;
}

binder_status_t Grant(const std::shared_ptr<DomainState>& owner, uint64_t id, pid_t to) {
  Frame frame;
  frame.kind = kFrameGrant;
  frame.object = id;
  frame.pid = to;
  std::shared_ptr<Reply> reply;
  return Request(owner, &frame, {}, &reply);
}

// ---- arriving frames ----

// Handles one arriving frame; false (with why) for a frame that breaks the
// protocol. Parcels and references are dropped only with mu released.
bool Handle(const std::shared_ptr<Connection>& conn, Frame* f, std::string* why) {
  Driver& d = D();
  const std::shared_ptr<DomainState>& peer = conn->domain;
  switch (f->kind) {
    case kFrameCall: {
      bool oneway = f->flags & FLAG_ONEWAY;
      if (oneway != (f->seq == 0)) {
        *why = "call with a sequence number that does not match its flags";
        return false;
      }
      auto work = std::make_unique<Work>();
      work->data = std::make_unique<AParcel>();
      DeferredWakeups wakeups;
      std::lock_guard<std::mutex> lock(d.mu);
      auto it = d.exports.find(f->object);
      if (it == d.exports.end() || it->second.held.count(conn->pid) == 0) {
        *why = "calls object " + std::to_string(f->object) + ", which it does not hold";
        return false;
      }
      bool ok = UnflattenLocked(f, *conn, work->data.get(), why);
      LocalBinder* node = it->second.node;
      AIBinder_incStrong(node);
      work->node = node;
      work->code = f->code;
      work->flags = f->flags;
      // As the kernel does, one-way calls carry no sender pid.
      work->caller = {conn->uid, oneway ? 0 : conn->pid};
      if (!oneway && ok) {
        // A call to an object whose domain was killed is answered dead
        // when the work goes, on the binder thread that drops it.
        work->reply_to = conn;
        work->seq = f->seq;
      }
      if (ok && node->home->alive) {
        SubmitLocked(node, std::move(work));
      } else {
        auto drop = std::make_unique<Work>();
        drop->fn = [w = std::shared_ptr<Work>(std::move(work))] {};
        EnqueueLocked(d.default_domain.get(), d.default_domain, std::move(drop));
      }
      return ok;
    }
    case kFrameReply: {
      auto parcel = std::make_unique<AParcel>();
      std::shared_ptr<Reply> reply;
      {
        std::lock_guard<std::mutex> lock(d.mu);
        auto it = peer->peer->calls.find(f->seq);
        if (it == peer->peer->calls.end()) {
          *why = "replies to no call";
          return false;
        }
        if (!UnflattenLocked(f, *conn, parcel.get(), why)) return false;
        reply = it->second;
        peer->peer->calls.erase(it);
        peer->pending.erase(reply);
        reply->done = true;
        reply->status = f->status;
        reply->parcel = std::move(parcel);
      }
      reply->cv.notify_all();  // unlocked: the caller does not wake to wait for mu
      return true;
    }
    case kFrameRelease: {
      std::vector<LocalBinder*> released;
      {
        std::lock_guard<std::mutex> lock(d.mu);
        auto it = d.exports.find(f->object);
        bool ok = it != d.exports.end() && f->count != 0;
        auto held = ok ? it->second.held.find(conn->pid) : std::map<pid_t, uint32_t>::iterator();
        if (!ok || held == it->second.held.end() || held->second < f->count) {
          *why = "releases references to object " + std::to_string(f->object) + " it does not hold";
          return false;
        }
        held->second -= f->count;
        if (held->second == 0) it->second.held.erase(held);
        if (it->second.held.empty()) {
          released.push_back(it->second.node);
          d.exports.erase(it);
        }
      }
      ReleaseLater(std::move(released));
      return true;
    }
    case kFrameGrant: {
      DeferredWakeups wakeups;
      std::lock_guard<std::mutex> lock(d.mu);
      auto it = d.exports.find(f->object);
      if (it == d.exports.end() || it->second.held.count(conn->pid) == 0 || f->pid <= 0 ||
          f->pid == SelfPid()) {
        *why = "passes on object " + std::to_string(f->object) + ", which it does not hold";
        return false;
      }
      ++it->second.held[f->pid];
      // Connected to the receiver, so that its death returns the reference.
      std::shared_ptr<DomainState> to = PeerDomainLocked(f->pid);
      auto work = std::make_unique<Work>();
      work->fn = [conn, to, seq = f->seq] {
        ConnectionTo(to);
        SendReply(conn, seq, STATUS_OK, nullptr);
      };
      EnqueueLocked(d.default_domain.get(), d.default_domain, std::move(work));
      return true;
    }
    case kFrameGetService: {
      auto work = std::make_unique<Work>();
      work->fn = [conn, seq = f->seq, name = f->name] {
        AParcel parcel;
        AIBinder* node = nullptr;
        {
          std::lock_guard<std::mutex> lock(D().mu);
          auto it = D().services.find(name);
          if (it != D().services.end()) {
            node = it->second;
            AIBinder_incStrong(node);
          }
        }
        AParcel_writeStrongBinder(&parcel, node);
        AIBinder_decStrong(node);
        SendReply(conn, seq, STATUS_OK, &parcel);
      };
      DeferredWakeups wakeups;
      std::lock_guard<std::mutex> lock(d.mu);
      EnqueueLocked(d.default_domain.get(), d.default_domain, std::move(work));
      return true;
    }
    default:
      *why = "unknown frame kind";
      return false;
  }
}

void ReadLoop(std::shared_ptr<Connection> conn) {
  while (conn->domain->alive) {
    Frame frame;
    std::string why;
    int r = ReadFrame(conn->fd.get(), &frame, &why);
    if (r > 0 && Handle(conn, &frame, &why)) continue;
    if (r != 0 && conn->domain->alive) ALOGE("connection to pid %d: %s; closing it", conn->pid, why.c_str());
    break;
  }
  PeerDied(conn->domain);
}

}  // namespace

// ---- the core's hooks ----

bool TransportEnabled() {
#ifdef __ANDROID__
  return true;
#else
  return !PathRoot().empty();
#endif
}

binder_status_t RemoteTransact(LocalBinder* node, transaction_code_t code, std::unique_ptr<AParcel> data,
                               std::unique_ptr<AParcel>* out, binder_flags_t flags) {
  std::shared_ptr<DomainState> target = node->home;
  if (data->data.size() + data->objects.size() * kWireObjectSize + 64 > kMaxFramePayload) {
    ALOGE("transaction of %zu bytes is too large", data->data.size());
    return STATUS_FAILED_TRANSACTION;
  }
  size_t fd_count = 0;
  for (const auto& [offset, object] : data->objects) fd_count += object.type == kObjectFd;
  if (fd_count > kMaxFrameFds) {
    ALOGE("transaction with %zu descriptors is too large", fd_count);
    return STATUS_FAILED_TRANSACTION;
  }
  Frame frame;
  frame.kind = kFrameCall;
  frame.object = node->remote_id;
  frame.code = code;
  frame.flags = flags;
  std::vector<int> fds;
  Flatten(*data, target, &frame.parcel, &fds);
  if (flags & FLAG_ONEWAY) {
    std::shared_ptr<Connection> conn = ConnectionTo(target);
    if (!conn || !Send(conn, frame, fds)) return STATUS_DEAD_OBJECT;
    *out = std::make_unique<AParcel>();
    return STATUS_OK;
  }
  std::shared_ptr<Reply> reply;
  binder_status_t st = Request(target, &frame, fds, &reply);
  if (st != STATUS_OK) return st;
  *out = std::move(reply->parcel);
  (*out)->pos = 0;
  return STATUS_OK;
}

void SendReply(const std::shared_ptr<Connection>& conn, uint64_t seq, binder_status_t status,
               const AParcel* reply) {
  Frame frame;
  frame.kind = kFrameReply;
  frame.seq = seq;
  frame.status = status;
  std::vector<int> fds;
  if (reply != nullptr && status == STATUS_OK) {
    if (reply->data.size() + reply->objects.size() * kWireObjectSize + 64 > kMaxFramePayload) {
      ALOGE("reply of %zu bytes is too large", reply->data.size());
      frame.status = STATUS_FAILED_TRANSACTION;
    } else {
      Flatten(*reply, conn->domain, &frame.parcel, &fds);
    }
  }
  Send(conn, frame, fds);
}

void ReleaseImport(const std::shared_ptr<DomainState>& home, uint64_t id, uint32_t count) {
  if (!home->alive || count == 0) return;
  std::shared_ptr<Connection> conn = ConnectionTo(home);
  if (!conn) return;
  Frame frame;
  frame.kind = kFrameRelease;
  frame.object = id;
  frame.count = count;
  Send(conn, frame, {});
}

// ---- service files ----

namespace {

// Instance names hold '/': escaped into one file name.
std::string ServiceFile(const std::string& instance) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : instance) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return MapPath(kServicesDir) + "/" + name;
}

// Writes a whole file by rename, so that readers see all of it or none.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp" + std::to_string(SelfPid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << content;
    if (!out.good()) return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t OwnerOf(const std::string& instance) {
  std::optional<std::string> content = ReadFile(ServiceFile(instance));
  if (!content) return 0;
  long pid = strtol(content->c_str(), nullptr, 10);
  return pid > 0 && pid < INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

bool PublishService(const std::string& instance) {
  EnsureEndpoint();
  torvane::MakeDirs(MapPath(kServicesDir));
  if (!WriteFileAtomically(ServiceFile(instance), std::to_string(SelfPid()) + "\n")) {
    ALOGE("cannot publish service %s: %s", instance.c_str(), strerror(errno));
    return false;
  }
  return true;
}

void UnpublishServices() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    for (auto& [name, node] : D().services) names.push_back(name);
  }
  // The registrations are gone already; remove every file that names us.
  std::string dir = MapPath(kServicesDir);
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = dir + "/" + e->d_name;
      std::optional<std::string> content = ReadFile(path);
      if (content && strtol(content->c_str(), nullptr, 10) == SelfPid()) unlink(path.c_str());
    }
    closedir(d);
  }
}

AIBinder* FindRemoteService(const std::string& instance) {
  pid_t pid = OwnerOf(instance);
  if (pid <= 0 || pid == SelfPid()) return nullptr;
  std::shared_ptr<DomainState> domain;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    domain = PeerDomainLocked(pid);
  }
  Frame frame;
  frame.kind = kFrameGetService;
  frame.name = instance;
  std::shared_ptr<Reply> reply;
  if (Request(domain, &frame, {}, &reply) != STATUS_OK) return nullptr;
  AIBinder* binder = nullptr;
  if (AParcel_readStrongBinder(reply->parcel.get(), &binder) != STATUS_OK) return nullptr;
  return binder;
}

void WaitForServiceFiles(std::chrono::milliseconds bound) {
  std::string dir = MapPath(kServicesDir);
  torvane::MakeDirs(dir);
  android::base::unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd.get() < 0 ||
      inotify_add_watch(fd.get(), dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0) {
    usleep(static_cast<useconds_t>(bound.count()) * 1000);
    return;
  }
  pollfd p{fd.get(), POLLIN, 0};
  poll(&p, 1, static_cast<int>(bound.count()));
}

bool WriteDeclared(const std::set<std::string>& instances) {
  std::string content;
  for (const std::string& i : instances) content += i + "\n";
  torvane::MakeDirs(MapPath(kBinderDir));
  if (!WriteFileAtomically(MapPath(kDeclaredFile), content)) {
    ALOGE("cannot write the declared instances: %s", strerror(errno));
    return false;
  }
  return true;
}

std::optional<bool> ReadDeclared(const std::string& instance) {
  std::optional<std::string> content = ReadFile(MapPath(kDeclaredFile));
  if (!content) return std::nullopt;
  std::istringstream lines(*content);
  for (std::string line; std::getline(lines, line);) {
    if (line == instance) return true;
  }
  return false;
}

}  // namespace torvane::binder
