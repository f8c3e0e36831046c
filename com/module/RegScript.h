// The registration script: the text form of the registry keys a class
// writes when it is registered and removes when it is unregistered. Reading
// it is pure work on text; writing the keys is the registrar's (Windows).
//
//   script  := 'HKCR' '{' key* '}'              keys under HKEY_CLASSES_ROOT
//   key     := mark? name ('=' text)? ('{' (key | value)* '}')?
//   value   := 'val' name '=' text              a named string value
//   mark    := 'ForceRemove'                    deleted, subkeys and all, before it is written
//            | 'NoRemove'                       never deleted; only its subkeys are removed
//   name    := word | text                      a word ends at white space or { } = '
//   text    := "'" any characters but "'" "'"
//
// "= text" gives a key its default value; every value is a string. "//"
// starts a comment that runs to the end of the line. In names and texts
// %NAME% stands for the replacement of that name and %% for a single %.
#pragma once

#include <string>
#include <vector>

#include "FtpClientInterfaces.h"

typedef std::basic_string<OLECHAR> OleString;

struct SRegReplacement {
    std::string strName;
    OleString strValue;
};

struct SRegValue {
    OleString strName;
    OleString strData;
};

struct SRegKey {
    enum class EMark { None, ForceRemove, NoRemove };

    EMark eMark = EMark::None;
    OleString strName;
    bool bHasDefault = false;
    OleString strDefault;
    std::vector<SRegValue> values;
    std::vector<SRegKey> subkeys;
};

// The keys of the script, replacements made. False when the script breaks
// the grammar or names a replacement it is not given; *pKeys is then
// unchanged, so nothing half-read is ever written.
bool ParseRegScript(const std::string& strScript, const std::vector<SRegReplacement>& replacements,
                    std::vector<SRegKey>* pKeys);
