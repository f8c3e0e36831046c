// Windows only: writes and removes the keys of a registration script under
// HKEY_CLASSES_ROOT.
#pragma once

#include "RegScript.h"

enum class ERegAction { Register, Unregister };

// Registering writes every key and value, first deleting each ForceRemove
// key with all it holds. Unregistering deletes every key the script names,
// with all it holds, except NoRemove keys, whose subkeys it visits instead;
// keys already gone count as removed. Returns S_OK or the first failure.
HRESULT ApplyRegScript(const std::vector<SRegKey>& keys, ERegAction eAction);

// Reads the script from the module's resource of type "REGISTRY" and applies
// it with these replacements. A script that cannot be read changes nothing.
HRESULT RunRegistrationScript(HMODULE hModule, int nResource, const std::vector<SRegReplacement>& replacements,
                              ERegAction eAction);

// Deletes the registrations of the type library libid (its key under
// HKEY_CLASSES_ROOT\TypeLib) of major version wMajor whose minor version is
// below wBelowMinor, with all they hold; and the library's key itself once
// no version is left in it. Keys already gone count as removed.
HRESULT RemoveTypeLibVersions(const OleString& strLibid, WORD wMajor, WORD wBelowMinor);
