// Plays the input to a real engine as a server's replies over loopback: the
// bytes between 0xFF markers go out as separate segments, then the server
// closes. The engine runs every kind of operation against them, once over
// IPv4 and once over IPv6, and must neither crash, nor leak, nor wait past
// the end of the replies.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpAPI.h"

namespace {

// One server for the whole run. The first connection of each input is its
// control connection; any other (a passive data connection) is closed at once.
class CReplayServer {
public:
    // pszHost is a loopback address as a host string gives it: "127.0.0.1" or "[::1]".
    explicit CReplayServer(const char* pszHost)
    {
        plat::NetStartup();
        const std::string strHost = pszHost;
        plat::SSockAddr addr;
        plat::ParseNumericAddress(strHost[0] == '[' ? strHost.substr(1, strHost.size() - 2).c_str() : pszHost, 0,
                                  &addr);
        m_listen.Reset(plat::SockCreateTcp(addr.eFamily));
        plat::SockBind(m_listen.Get(), addr);
        plat::SockListen(m_listen.Get(), 16);
        plat::SSockAddr bound;
        plat::SockGetLocalAddress(m_listen.Get(), &bound);
        m_strAddress = strHost + ":" + std::to_string(bound.nPort);
        std::thread([this] { Run(); }).detach();
    }
    const std::string& Address() const { return m_strAddress; }

    void Begin(std::vector<std::string> segments)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_segments = std::move(segments);
        m_bServing = true;
        m_bControlTaken = false;
    }
    // Waits until the control connection of this input is over.
    void End()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bServing = false;
        m_done.wait(lock, [this] { return !m_bBusy; });
    }

private:
    void Run()
    {
        for (;;) {
            if (plat::SockWaitReadable(m_listen.Get(), 100) != 1)
                continue;
            plat::CSocket s(plat::SockAccept(m_listen.Get(), nullptr));
            std::vector<std::string> segments;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_bServing || m_bControlTaken)
                    continue;  // a data connection, or a late one: closed at once
                m_bControlTaken = m_bBusy = true;
                segments = m_segments;
            }
            for (const std::string& str : segments) {
                if (!str.empty())
                    plat::SockSend(s.Get(), str.data(), static_cast<int>(str.size()));
                plat::SleepMs(1);
            }
            s.Close();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bBusy = false;
            m_done.notify_all();
        }
    }

    plat::CSocket m_listen;
    std::string m_strAddress;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::string> m_segments;
    bool m_bServing = false, m_bControlTaken = false, m_bBusy = false;
};

std::vector<std::string> Segments(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<std::string> segments(1);
    for (std::size_t i = 0; i < nSize; ++i) {
        if (pData[i] == 0xFF)
            segments.emplace_back();
        else
            segments.back() += static_cast<char>(pData[i]);
    }
    return segments;
}

// The same replies over IPv4 and over IPv6, where passive mode reads a 229 reply.
void Replay(CReplayServer& server, const std::uint8_t* pData, std::size_t nSize)
{
    server.Begin(Segments(pData, nSize));
    {
        CFtpAPI ftp;
        ftp.SetDataTransferMode(1);  // an active-mode accept would wait out its ten seconds
        int nRes = 0;
        if (ftp.Connect(server.Address().c_str(), &nRes) == S_OK) {
            ftp.Login("user", "password", &nRes);
            char* psz = nullptr;
            if (ftp.GetWorkingDirectory(&psz, &nRes) == S_OK)
                delete[] psz;
            ftp.SetWorkingDirectory("dir", &nRes);
            ftp.CreateDirectory("new", &nRes);
            ftp.RenameFile("a", "b", &nRes);
            ftp.NoOperation(&nRes);
            psz = nullptr;
            if (ftp.GetFileList("", &psz, &nRes) == S_OK)
                delete[] psz;
            std::uint32_t dwSize = 0;
            ftp.GetFileSize("f", &dwSize, &nRes);
            ftp.Disconnect();
        }
    }
    server.End();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static CReplayServer v4("127.0.0.1"), v6("[::1]");
    if (nSize > 8192)
        return 0;
    Replay(v4, pData, nSize);
    Replay(v6, pData, nSize);
    return 0;
}
