// The IKavriSound servant: start-up, clients and their events, the dump and
// the reload after the audio server's death. The methods are in
// KavriSoundMethods.cpp.
#define LOG_TAG "KavriSound"

#include "KavriSound.h"

#include <android/binder_ibinder.h>
#include <log/log.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "KavriSoundDb.h"
#include "KavriSoundEffectSetting.h"
#include "KavriSoundManagerSetting.h"
#include "kavrisound_log.h"

namespace {

std::atomic<KavriSound*> gService{nullptr};

// What a death link carries: the client it was made for and who that was.
// Freed when the link ends (after the death callback, or when the recipient
// goes with its client), so a callback never reads a released client.
struct DeathCookie {
  const KavriSound::NotificationClient* owner;
  int32_t uid;
  int32_t pid;
};

void writeText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

KavriSound::NotificationClient::NotificationClient(int32_t uid_, int32_t pid_,
                                                   std::shared_ptr<IKavriSoundClient> client_)
    : uid(uid_), pid(pid_), client(std::move(client_)) {}

// Deleting the recipient ends the link; its unlinked callback frees the cookie.
KavriSound::NotificationClient::~NotificationClient() = default;

binder_status_t KavriSound::NotificationClient::linkToDeath() {
  mDeathRecipient =
      ::ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(&KavriSound::clientDied));
  AIBinder_DeathRecipient_setOnUnlinked(mDeathRecipient.get(), &KavriSound::clientUnlinked);
  auto* cookie = new DeathCookie{this, uid, pid};
  binder_status_t status = AIBinder_linkToDeath(client->asBinder().get(), mDeathRecipient.get(), cookie);
  if (status != STATUS_OK) delete cookie;
  return status;
}

int KavriSound::NotificationClient::onKavriSoundEvent(int32_t event, const std::vector<int32_t>& data) {
  if (client == nullptr) {
    KS_LOGE("client(pid:%d) is null", pid);
    return 0;
  }
  ::ndk::ScopedAStatus status = client->onKavriSoundEvent(event, data);
  if (!status.isOk()) {
    KS_LOGE("client(pid:%d) error", pid);
    return -1;
  }
  return 0;
}

KavriSound::KavriSound() {
  __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "[%s:%d] ", __func__, __LINE__);
  gService.store(this);
  // The settings modules register with the database, which then makes and
  // fills their tables; nothing reaches the audio server yet.
  KavriSoundManagerSetting::getInstance();
  KavriSoundEffectSetting::getInstance();
  KavriSoundDb::getInstance().init();
  __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "[%s:%d] ", __func__, __LINE__);
}

KavriSound::~KavriSound() {
  if (mPortCallback != nullptr) android::AudioSystem::removeAudioPortCallback(mPortCallback);
  KavriSound* self = this;
  gService.compare_exchange_strong(self, nullptr);
}

KavriSound* KavriSound::instance() { return gService.load(); }

void KavriSound::init() {
  std::lock_guard<std::mutex> lock(mInitLock);
  if (mInitialized.load()) {
    KS_LOGW("It's already initialized");
    return;
  }
  mPortCallback = new KavriSoundAudioPortCallback(ref<KavriSound>());
  if (android::AudioSystem::addAudioPortCallback(mPortCallback) != 0) KS_LOGW("addAudioPortCallback failed");
  KavriSoundManagerSetting::getInstance().init(false);
  KavriSoundEffectSetting::getInstance().init();
  mInitialized.store(true);
}

binder_status_t KavriSound::dump(int fd, const char** args, uint32_t numArgs) {
  writeText(
      fd, "------------------------------------------ KavriSound ----------------------------------------\n");
  // The fan-out has ended (failed clients erased) before the list is printed.
  doOnKavriSoundEvent(kDumpEvent, {kDumpEventData});
  {
    std::lock_guard<std::mutex> lock(mClientLock);
    writeText(fd, "client list:\n");
    for (const auto& [key, client] : mClients) {
      if (client == nullptr) continue;
      writeText(fd,
                "client: " + std::to_string(client->pid) + ", uid: " + std::to_string(client->uid) + "\n");
    }
    KavriSoundManagerSetting::getInstance().dump(fd, args, numArgs);
  }
  KavriSoundEffectSetting::getInstance().dump(fd, args, numArgs);
  return STATUS_OK;
}

binder_status_t KavriSound::handleShellCommand(int, int, int, const char**, uint32_t) { return STATUS_OK; }

::ndk::ScopedAStatus KavriSound::registerClient(const std::shared_ptr<IKavriSoundClient>& in_client,
                                                int32_t* tvn_return) {
  const int32_t uid = static_cast<int32_t>(AIBinder_getCallingUid());
  const int32_t pid = static_cast<int32_t>(AIBinder_getCallingPid());
  *tvn_return = 0;
  if (in_client == nullptr) {
    KS_LOGW("pid:%d, uid:%d, client is null ", pid, uid);
    return ::ndk::ScopedAStatus::ok();
  }
  const int64_t key = clientKey(uid, pid);
  std::shared_ptr<NotificationClient> replaced;  // released after the lock
  std::lock_guard<std::mutex> lock(mClientLock);
  auto it = mClients.find(key);
  if (it != mClients.end() && it->second != nullptr &&
      it->second->client->asBinder().get() == in_client->asBinder().get()) {
    KS_LOGW("uid:%d pid:%d, client already existed, client cout:%zu", uid, pid, mClients.size());
    return ::ndk::ScopedAStatus::ok();
  }
  // A new callback object from a known caller replaces the old one: events
  // go to the object the caller holds now.
  auto client = std::make_shared<NotificationClient>(uid, pid, in_client);
  binder_status_t linked = client->linkToDeath();
  if (linked != STATUS_OK) KS_LOGE("Failed to AIBinder_linkToDeath. binder_status:%d", linked);
  if (it != mClients.end()) {
    KS_LOGW("uid:%d pid:%d, client replaced", uid, pid);
    replaced = std::move(it->second);
    it->second = client;
  } else {
    mClients.emplace(key, client);
  }
  KS_LOGI("client:%p, uid:%d pid:%d, client cout:%zu", static_cast<void*>(client.get()), uid, pid,
          mClients.size());
  return ::ndk::ScopedAStatus::ok();
}

void KavriSound::unregisterClient(uint32_t uid, int32_t pid, const NotificationClient* expected) {
  std::shared_ptr<NotificationClient> released;  // released after the lock
  std::lock_guard<std::mutex> lock(mClientLock);
  auto it = mClients.find(clientKey(static_cast<int32_t>(uid), pid));
  if (it == mClients.end() || (expected != nullptr && it->second.get() != expected)) {
    KS_LOGW("not found pid:%d, uid:%d ", pid, static_cast<int32_t>(uid));
    return;
  }
  KS_LOGI("delete client pid:%d, uid:%d ", pid, static_cast<int32_t>(uid));
  released = std::move(it->second);
  mClients.erase(it);
}

void KavriSound::clientDied(void* cookie) {
  auto* death = static_cast<DeathCookie*>(cookie);
  if (death == nullptr) return;
  KS_LOGW("client:%p pid:%d, uid:%d death...", static_cast<const void*>(death->owner), death->pid,
          death->uid);
  KavriSound* service = instance();
  if (service == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(service->mClientLock);
    auto it = service->mClients.find(clientKey(death->uid, death->pid));
    if (it != service->mClients.end() && it->second.get() == death->owner) it->second->died.store(true);
  }
  // Only the client that died leaves: a replacement under the same key stays.
  service->unregisterClient(static_cast<uint32_t>(death->uid), death->pid, death->owner);
}

void KavriSound::clientUnlinked(void* cookie) {
  auto* death = static_cast<DeathCookie*>(cookie);
  if (death == nullptr) {
    KS_LOGW("NotificationClient: unlinked from death recipient, cookie is null.");
    return;
  }
  KS_LOGW("NotificationClient: client:%p pid:%d, uid:%d unlinked from death recipient",
          static_cast<const void*>(death->owner), death->pid, death->uid);
  delete death;
}

int KavriSound::doOnKavriSoundEvent(int32_t event, const std::vector<int32_t>& data) {
  // Clients are called without the lock: a slow client stalls no
  // registration or dump, and a client may call the service back.
  std::vector<std::pair<int64_t, std::shared_ptr<NotificationClient>>> targets;
  {
    std::lock_guard<std::mutex> lock(mClientLock);
    targets.assign(mClients.begin(), mClients.end());
  }
  std::vector<std::pair<int64_t, std::shared_ptr<NotificationClient>>> failed;
  for (auto& [key, client] : targets) {
    if (client == nullptr) {
      KS_LOGW("NotificationClient on client(pid:%lld) is null", static_cast<long long>(key & 0xffffffffLL));
      continue;
    }
    if (client->onKavriSoundEvent(event, data) != 0) failed.emplace_back(key, client);
  }
  if (failed.empty()) return 0;
  std::vector<std::shared_ptr<NotificationClient>> released;  // released after the lock
  std::lock_guard<std::mutex> lock(mClientLock);
  for (auto& [key, client] : failed) {
    auto it = mClients.find(key);
    if (it == mClients.end() || it->second != client) continue;  // replaced or gone meanwhile
    released.push_back(std::move(it->second));
    mClients.erase(it);
  }
  return 0;
}

size_t KavriSound::clientCount() {
  std::lock_guard<std::mutex> lock(mClientLock);
  return mClients.size();
}

void KavriSound::audioserverDied() {
  // Two deaths in quick succession reload one after the other.
  std::lock_guard<std::mutex> lock(mReloadLock);
  KavriSoundManagerSetting::getInstance().reloadAudio();
  KavriSoundEffectSetting::getInstance().reloadAudio();
  mReloads.fetch_add(1);
}

void KavriSound::scheduleReload() {
  std::shared_ptr<KavriSound> self = ref<KavriSound>();
  if (self == nullptr) return;  // the servant is going
  auto* held = new std::shared_ptr<KavriSound>(std::move(self));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* servant = static_cast<std::shared_ptr<KavriSound>*>(arg);
        usleep(kReloadDelayMs * 1000);
        (*servant)->audioserverDied();
        delete servant;
        return nullptr;
      },
      held);
  pthread_attr_destroy(&attr);
  if (rc != 0) LOG_ALWAYS_FATAL("thread constructor failed");
}

void KavriSoundAudioPortCallback::onAudioPortListUpdate() {
  KavriSoundManagerSetting::getInstance().audioPortOrPatchUpdate();
}

void KavriSoundAudioPortCallback::onAudioPatchListUpdate() {
  KavriSoundManagerSetting::getInstance().audioPortOrPatchUpdate();
}

void KavriSoundAudioPortCallback::onServiceDied() {
  KS_LOGW("audioserver died...");
  if (std::shared_ptr<KavriSound> owner = mOwner.lock()) owner->scheduleReload();
}
