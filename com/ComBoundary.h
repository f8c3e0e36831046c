// Small pieces every COM boundary of the component uses: a counted
// reference that releases itself, and the guard that keeps exceptions from
// crossing a method or an entry point.
#pragma once

#include <new>

#include "FtpClientInterfaces.h"

// A counted reference, released when its owner goes.
template <class T>
class CRef {
public:
    CRef() = default;
    ~CRef() { Reset(); }
    CRef(CRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    CRef& operator=(CRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    CRef(const CRef&) = delete;
    CRef& operator=(const CRef&) = delete;
    // For out-parameters: the slot, emptied first.
    T** Receive()
    {
        Reset();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // Hands the reference over to the caller.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Runs fn; nothing thrown inside gets out: running out of memory gives
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class F>
HRESULT Guarded(F fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
