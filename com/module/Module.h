// The module: the one-entry map of the classes it serves, their class
// objects, made once per process and cached, and the work of its end. This
// part builds everywhere: a native host links it and asks DllGetClassObject
// for the class object as a Windows host asks the library.
#pragma once

#include <atomic>

#include "ClassFactory.h"

// One class the module serves.
struct SClassEntry {
    const CLSID& clsid;
    CClassFactory::PFNCREATEINSTANCE pfnCreateInstance;
    int nRegistrationScript;  // the resource that registers the class
    // Made by the first request; the module holds one reference to it.
    std::atomic<CClassFactory*> pClassObject{nullptr};
};

// The object map: every class of the module.
SClassEntry* ModuleClassesBegin();
SClassEntry* ModuleClassesEnd();

// Releases the cached class objects and runs the termination callbacks
// (which drop the shared type information). The library calls it when it is
// unloaded; a host that links the module may call it before it exits.
void ModuleTerm();

// Declared by the system's headers on Windows and by compat natively:
//   STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
//   STDAPI DllCanUnloadNow();
