// The enumeration's record of one listing entry: the engine's parser reads
// the entry, this turns it into the FtpFileAttributes hosts receive.
#pragma once

#include "FtpClientInterfaces.h"
#include "FtpListParse.h"
#include "platform/Platform.h"

namespace listrecord {

// Writes the entry into *pOut: the folder or archive attribute (read-only
// where the owner may not write), the 64-bit size, zero creation and access
// times, the time shown as a file time without any conversion between time
// zones (a time a file time cannot hold leaves the caller's value), and the
// name converted from code page cp in a new BSTR (null where it cannot be
// allocated). False, with nothing written, when the name cannot be converted.
bool ToRecord(const ftplist::SListEntry& entry, plat::ECodePage cp, FtpFileAttributes* pOut);

}  // namespace listrecord
