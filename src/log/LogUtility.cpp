#include "log/LogUtility.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

// Created during static initialisation, before any Instance() call can run
// on a second thread.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}
const bool kCreationLockReady = (CreationLock(), true);

std::atomic<CLogUtility*> gInstance{nullptr};

// The facade's sink: the call-site shape, so that a line reaches whichever
// writer the facade holds when it is logged.
void WriteToWriter(const wchar_t* source, unsigned line, const std::wstring& message, int level) {
  if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) log->WriteLog(source, line, message, level);
}

struct FacadeCleanup {
  ~FacadeCleanup() {
    CLogUtility* facade = gInstance.exchange(nullptr);
    delete facade;
  }
};

}  // namespace

CLogUtility::CLogUtility() : writer_(new (std::nothrow) CLogImpl()) { InstallLogSink(&WriteToWriter); }

CLogUtility::~CLogUtility() = default;

CLogUtility& CLogUtility::Instance() {
  (void)kCreationLockReady;
  CLogUtility* facade = gInstance.load(std::memory_order_acquire);
  if (facade != nullptr) return *facade;
  std::lock_guard<std::mutex> guard(CreationLock());
  facade = gInstance.load(std::memory_order_relaxed);
  if (facade == nullptr) {
    facade = new CLogUtility();
    // The clean-up object is constructed after the facade, so it is
    // destroyed before anything the facade's first user set up earlier.
    static FacadeCleanup cleanup;
    gInstance.store(facade, std::memory_order_release);
  }
  return *facade;
}

bool VRLogBudgetAdmits(const wchar_t* source, unsigned line, uint64_t key, int level) {
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  return log != nullptr && log->AdmitBudgeted(source, line, key, level);
}

bool VRLogBudgeted(const wchar_t* source, unsigned line, uint64_t key, const std::wstring& message, int level) {
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  return log != nullptr && log->AdmitBudgeted(source, line, key, level) &&
         log->WriteLog(source, line, message, level);
}

VRLogCounters GetLogCounters() {
  CLogImpl* log = CLogUtility::Instance().GetLogImpl();
  return log != nullptr ? log->Counters() : VRLogCounters();
}
