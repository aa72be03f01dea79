#include "src/dlp/cap/PersistentScanCache.h"

#include <cstdlib>
#include <mutex>

#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace scan_persist {

namespace {
std::mutex g_instanceLock;
PersistentScanCache* g_instance = nullptr;
}  // namespace

PersistentScanCache* PersistentScanCache::instance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (!g_instance) {
    g_instance = new PersistentScanCache(qvp::platformPath("/private/etc/qvp/"));
    std::atexit(&PersistentScanCache::deleteAtExit);
  }
  return g_instance;
}

bool PersistentScanCache::exists() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  return g_instance != nullptr;
}

void PersistentScanCache::deleteInstanceForTesting() { deleteAtExit(); }

void PersistentScanCache::deleteAtExit() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  delete g_instance;
  g_instance = nullptr;
}

void PersistentScanCache::stopPersistentCacheService() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_instance) g_instance->stop();
}

void PersistentScanCache::releaseScanCache(qvp::ScanCache* cache) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_instance && g_instance->scanCache_ == cache) g_instance->scanCache_ = nullptr;
}

std::unique_ptr<IFileInfo> PersistentScanCache::getInfo(const std::string& path) const {
  (void)path;
  return nullptr;
}

void PersistentScanCache::setInfo(const IFileInfo& info) {
  (void)info;
  QLOG_ERROR("PersistentScanCache::setInfo is implemented just for FileInfo !");
}

void PersistentScanCache::priorityHashJob(const std::string& path) {
  QLOG_DEBUG("No discovery service: hash job for %s not queued", path.c_str());
}

}  // namespace scan_persist
