// IPv4 addresses as both socket interfaces spell them: included by win32.cpp
// and posix.cpp after their own system headers, which declare sockaddr_in,
// addrinfo and getaddrinfo alike.

namespace plat {

namespace {

sockaddr_in MakeAddr(std::uint32_t nAddr, std::uint16_t nPort)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = nAddr;
    sa.sin_port = htons(nPort);
    return sa;
}

bool SplitAddr(const sockaddr_in& sa, std::uint32_t* pnAddr, std::uint16_t* pnPort)
{
    if (sa.sin_family != AF_INET)
        return false;
    if (pnAddr)
        *pnAddr = sa.sin_addr.s_addr;
    if (pnPort)
        *pnPort = ntohs(sa.sin_port);
    return true;
}

}  // namespace

bool ResolveHostV4(const char* pszHost, std::uint32_t* pnAddr)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (::getaddrinfo(pszHost, nullptr, &hints, &pList) != 0 || !pList)
        return false;
    bool bFound = false;
    for (addrinfo* p = pList; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            *pnAddr = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            bFound = true;
            break;
        }
    }
    ::freeaddrinfo(pList);
    return bFound;
}

}  // namespace plat
