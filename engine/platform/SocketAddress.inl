// Socket addresses as both socket interfaces spell them: included by win32.cpp
// and posix.cpp after their own system headers, which declare sockaddr_in,
// sockaddr_in6, addrinfo, getaddrinfo and getnameinfo alike.

namespace plat {

namespace {
// Keeps getaddrinfo's code of a failed look-up for SockLastErrorText;
// each includer defines it.
void NoteLookupFailure(int nCode);
}  // namespace

SSockAddr SSockAddr::FromIpv4(std::uint32_t nAddr, std::uint16_t nPort)
{
    SSockAddr a;
    std::memcpy(a.abAddr, &nAddr, 4);
    a.nPort = nPort;
    return a;
}

SSockAddr SSockAddr::Any(EAddrFamily eFamily)
{
    SSockAddr a;
    a.eFamily = eFamily;
    return a;
}

bool SSockAddr::SameHost(const SSockAddr& other) const
{
    if (eFamily != other.eFamily)
        return false;
    if (eFamily == EAddrFamily::V4)
        return std::memcmp(abAddr, other.abAddr, 4) == 0;
    return std::memcmp(abAddr, other.abAddr, 16) == 0 && nScopeId == other.nScopeId;
}

SSockAddr SSockAddr::Unmapped() const
{
    static const std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (eFamily != EAddrFamily::V6 || std::memcmp(abAddr, kMappedPrefix, sizeof kMappedPrefix) != 0)
        return *this;
    std::uint32_t nAddr;
    std::memcpy(&nAddr, abAddr + 12, 4);
    return FromIpv4(nAddr, nPort);
}

namespace {

int SystemFamily(EAddrFamily eFamily) { return eFamily == EAddrFamily::V6 ? AF_INET6 : AF_INET; }

// The system's form of an address; gives the length to pass with it.
socklen_t ToSockaddr(const SSockAddr& a, sockaddr_storage* pStorage)
{
    std::memset(pStorage, 0, sizeof *pStorage);
    if (a.eFamily == EAddrFamily::V4) {
        sockaddr_in* p = reinterpret_cast<sockaddr_in*>(pStorage);
        p->sin_family = AF_INET;
        std::memcpy(&p->sin_addr, a.abAddr, 4);
        p->sin_port = htons(a.nPort);
        return static_cast<socklen_t>(sizeof *p);
    }
    sockaddr_in6* p = reinterpret_cast<sockaddr_in6*>(pStorage);
    p->sin6_family = AF_INET6;
    std::memcpy(&p->sin6_addr, a.abAddr, 16);
    p->sin6_port = htons(a.nPort);
    p->sin6_scope_id = a.nScopeId;
    return static_cast<socklen_t>(sizeof *p);
}

// False for a family other than the two, or a length too short for its family.
bool FromSockaddr(const sockaddr* pSa, std::size_t nLength, SSockAddr* pOut)
{
    SSockAddr a;
    if (pSa->sa_family == AF_INET && nLength >= sizeof(sockaddr_in)) {
        const sockaddr_in* p = reinterpret_cast<const sockaddr_in*>(pSa);
        std::memcpy(a.abAddr, &p->sin_addr, 4);
        a.nPort = ntohs(p->sin_port);
    } else if (pSa->sa_family == AF_INET6 && nLength >= sizeof(sockaddr_in6)) {
        const sockaddr_in6* p = reinterpret_cast<const sockaddr_in6*>(pSa);
        a.eFamily = EAddrFamily::V6;
        std::memcpy(a.abAddr, &p->sin6_addr, 16);
        a.nPort = ntohs(p->sin6_port);
        a.nScopeId = p->sin6_scope_id;
    } else {
        return false;
    }
    if (pOut)
        *pOut = a;
    return true;
}

// getaddrinfo with the given family and flags; each address found is handed
// to take in the resolver's order. False when there is none.
template <class F>
bool EachAddress(const char* pszHost, int nFamily, int nFlags, F take)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = nFamily;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = nFlags;
    addrinfo* pList = nullptr;
    const int nFailed = ::getaddrinfo(pszHost, nullptr, &hints, &pList);
    if (nFailed != 0 || !pList) {
        if (nFailed != 0 && !(nFlags & AI_NUMERICHOST))
            NoteLookupFailure(nFailed);
        return false;
    }
    bool bFound = false;
    for (addrinfo* p = pList; p; p = p->ai_next) {
        SSockAddr a;
        if (p->ai_addr && FromSockaddr(p->ai_addr, static_cast<std::size_t>(p->ai_addrlen), &a)) {
            bFound = true;
            if (!take(a))
                break;
        }
    }
    ::freeaddrinfo(pList);
    return bFound;
}

}  // namespace

bool ParseNumericAddress(const char* pszText, std::uint16_t nPort, SSockAddr* pAddr)
{
    return EachAddress(pszText, AF_UNSPEC, AI_NUMERICHOST, [&](SSockAddr a) {
        a.nPort = nPort;
        *pAddr = a;
        return false;  // the first is the only one
    });
}

bool ResolveHost(const char* pszHost, std::uint16_t nPort, std::vector<SSockAddr>* pAddrs)
{
    pAddrs->clear();
    // No AI_ADDRCONFIG: on a machine with loopback alone it would drop every address.
    EachAddress(pszHost, AF_UNSPEC, 0, [&](SSockAddr a) {
        a.nPort = nPort;
        pAddrs->push_back(a);
        return true;
    });
    return !pAddrs->empty();
}

bool FormatAddress(const SSockAddr& addr, char (&acText)[kAddrTextSize])
{
    SSockAddr bare = addr;
    bare.nScopeId = 0;  // the zone names a local interface, which the server has no use for
    sockaddr_storage storage;
    const socklen_t nLength = ToSockaddr(bare, &storage);
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), nLength, acText, kAddrTextSize, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return false;
    acText[kAddrTextSize - 1] = '\0';
    return true;
}

}  // namespace plat
