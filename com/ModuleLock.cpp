#include "ModuleLock.h"

#include <atomic>

namespace {

std::atomic<std::int32_t> g_nLockCount{0};

}  // namespace

std::int32_t CModuleLock::Lock() { return ++g_nLockCount; }

std::int32_t CModuleLock::Unlock() { return --g_nLockCount; }

std::int32_t CModuleLock::Count() { return g_nLockCount.load(); }
