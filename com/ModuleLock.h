// The module's lock count: the number of reasons the library must stay
// loaded (living objects, and later class-object references and server
// locks). The library may be unloaded when it is back to 0.
#pragma once

#include <cstdint>

class CModuleLock {
public:
    // One lock for the holder's lifetime.
    CModuleLock() { Lock(); }
    ~CModuleLock() { Unlock(); }
    CModuleLock(const CModuleLock&) = delete;
    CModuleLock& operator=(const CModuleLock&) = delete;

    // Each returns the count after its change.
    static std::int32_t Lock();
    static std::int32_t Unlock();
    static std::int32_t Count();
};
