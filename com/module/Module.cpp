#include "Module.h"

#include <iterator>
#include <mutex>
#include <new>
#include <system_error>

#include "FtpClient.h"
#include "ModuleLock.h"
#include "ModuleResources.h"
#include "TypeInfo.h"

namespace {

SClassEntry g_classes[] = {
    {CLSID_FtpClient, &CFtpClient::CreateInstance, FTP_RES_REGISTRATION},
};

// What the module releases when it ends, besides its class objects.
void (*const kTermCallbacks[])() = {
    ReleaseFtpClientTypeInfo,
};

// Guards the making of class objects, so that two threads asking at once
// get the same one.
std::mutex g_classObjectLock;

SClassEntry* FindClass(REFCLSID rclsid)
{
    for (SClassEntry& entry : g_classes)
        if (IsEqualGUID(entry.clsid, rclsid))
            return &entry;
    return nullptr;
}

// The entry's class object, made on first use; null when there is no memory.
CClassFactory* ClassObjectOf(SClassEntry& entry)
{
    CClassFactory* pClassObject = entry.pClassObject.load(std::memory_order_acquire);
    if (pClassObject)
        return pClassObject;
    std::lock_guard<std::mutex> lock(g_classObjectLock);
    pClassObject = entry.pClassObject.load(std::memory_order_relaxed);
    if (!pClassObject) {
        pClassObject = new (std::nothrow) CClassFactory(entry.pfnCreateInstance);
        entry.pClassObject.store(pClassObject, std::memory_order_release);
    }
    return pClassObject;
}

}  // namespace

SClassEntry* ModuleClassesBegin() { return std::begin(g_classes); }

SClassEntry* ModuleClassesEnd() { return std::end(g_classes); }

void ModuleTerm()
{
    for (SClassEntry& entry : g_classes)
        if (CClassFactory* pClassObject = entry.pClassObject.exchange(nullptr))
            pClassObject->Release();
    for (void (*pfnCallback)() : kTermCallbacks)
        pfnCallback();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    SClassEntry* pEntry = FindClass(rclsid);
    if (!pEntry)
        return CLASS_E_CLASSNOTAVAILABLE;
    CClassFactory* pClassObject = nullptr;
    try {
        pClassObject = ClassObjectOf(*pEntry);
    } catch (const std::system_error&) {
        return E_UNEXPECTED;  // the lock failed; nothing is thrown past an entry point
    }
    if (!pClassObject)
        return E_OUTOFMEMORY;
    return pClassObject->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return CModuleLock::Count() == 0 ? S_OK : S_FALSE; }
