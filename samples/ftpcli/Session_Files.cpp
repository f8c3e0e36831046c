// The commands that reach beyond one remote file and one local one:
// standard output (cat, get REMOTE -), patterns (mget, mput) and the local
// folder (lcd). Each transfer is still one call on the component.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "EventSink.h"
#include "Glob.h"
#include "Printable.h"
#include "Results.h"
#include "Session.h"
#include "StdoutData.h"
#include "TransferWatch.h"

namespace fs = std::filesystem;

namespace {

// A path in a folder of the given one ("" for the current one), with the
// separator the folder has.
std::string InFolder(const std::string& strFolder, const std::string& strName)
{
    // The bare name has to stay bare here: with a separator in front, "a.txt" would become
    // "/a.txt", a file of the root folder.
    if (strFolder.empty())
        return strName;
    const char cLast = strFolder.back();
    // "pub" and "a.txt" give "pub/a.txt", while "/" gives "/a.txt", because a separator already at
    // the end is not doubled.
    return strFolder + (cLast == '/' || cLast == '\\' ? "" : "/") + strName;
}

// Takes the list by value so that callers can move theirs in. The sort makes the order of the
// transfers independent of the order in which a server or file system lists its names.
std::vector<std::string> Matching(std::vector<std::string> names, const std::string& strPattern)
{
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& strName) { return !GlobMatch(strPattern, strName); }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// "mget *.txt: 3 files" after the transfers of one pattern.
void PrintCount(const std::string& strLabel, std::size_t nFiles, std::size_t nFailed)
{
    // nFiles counts the files tried, failed ones included: "3 files, 1 failed" means that two went
    // through.
    std::printf("%s: %zu %s", strLabel.c_str(), nFiles, nFiles == 1 ? "file" : "files");
    if (nFailed > 0)
        std::printf(", %zu failed", nFailed);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

bool WritesToStdout(const SCommand& command)
{
    // words must hold at least the command's name, since words[0] is read unchecked. "get a.txt -"
    // counts, "get a.txt" does not; the size is tested before words[2] is touched.
    const std::vector<std::string>& words = command.words;
    return words[0] == "cat" || (words[0] == "get" && words.size() == 3 && words[2] == "-");
}

bool CSession::Cat(const SCommand& c) { return ToStandardOutput(LabelOf(c.words), c.words[1]); }

bool CSession::ToStandardOutput(const std::string& strLabel, const std::string& strRemote)
{
    // The order of these two matters. The copier looks up the data's descriptor when its thread
    // starts, so standard output must already be set aside by then. Destruction runs the other way
    // round: the pipe joins its copier before the saved descriptor is closed.
    CMessagesAside aside;
    CStdoutPipe pipe;
    std::string strError;
    if (!pipe.Open(&strError)) {
        std::printf("%s: no pipe to standard output: %s\n", strLabel.c_str(), strError.c_str());
        std::fflush(stdout);
        return false;
    }
    // For Transfer this is a Get whose local file is the pipe's name. target holds the pipe's
    // address, so the pipe has to outlive the call.
    const SToStdout target = {strLabel, &pipe};
    return Transfer(ETransfer::Get, strRemote, pipe.Name(), &target);
}

bool CSession::MatchRemoteFiles(const std::string& strLabel, const std::string& strFolder,
                                const std::string& strPattern, std::vector<std::string>* pNames)
{
    // False means that the listing failed, and *pNames is then left as it was. A listing without a
    // match is a success with an empty list, which the caller has to tell apart.
    CBstr path = MakeBstr(strFolder);
    FtpFileAttributes entry = {};
    int nStatus = 0;
    BeginCall();
    HRESULT hr;
    {
        m_pWatch->Begin(m_pSink, CTransferWatch::EProgress::None);
        hr = m_pClient->FFirstFile(path.Get(), &entry, &nStatus);
        m_bInterrupted = m_pWatch->End();
    }
    std::vector<std::string> names;
    // A successful call with a status other than 0 ends the list without being an error; only a
    // failed hr is reported below.
    while (SUCCEEDED(hr) && nStatus == 0) {
        CBstr name(entry.bstrFileName);
        if ((entry.dwFileAttributes & kAttributeDirectory) == 0)
            names.push_back(BstrText(name.Get()));
        // Each call starts from a cleared entry. Otherwise a call that sets no name would leave
        // the old pointer in place, and leftover would be built on a string that name has already
        // held.
        entry = FtpFileAttributes();
        hr = m_pClient->FNextFile(&entry, &nStatus);
    }
    // The call that ended the loop may have set a name too, and the loop's body did not see it.
    CBstr leftover(entry.bstrFileName);
    if (FAILED(hr)) {
        std::printf("%s: the listing failed: %s, status %d\n", strLabel.c_str(), DescribeResult(hr).c_str(), nStatus);
        std::fflush(stdout);
        ExplainFailure(hr);
        return false;
    }
    *pNames = Matching(std::move(names), strPattern);
    return true;
}

bool CSession::MGet(const SCommand& c)
{
    bool bAllOk = true;
    // A pattern that fails does not stop the ones after it; it only makes the result false. The
    // test of m_bInterrupted catches a Ctrl-C during a listing, as MatchRemoteFiles sets the flag.
    for (std::size_t i = 1; i < c.words.size() && !m_bInterrupted; ++i) {
        const std::string strLabel = LabelOf({"mget", c.words[i]});
        std::string strFolder, strPattern;
        SplitGlob(c.words[i], &strFolder, &strPattern);
        std::vector<std::string> names;
        if (!MatchRemoteFiles(strLabel, strFolder, strPattern, &names)) {
            bAllOk = false;
            continue;
        }
        if (names.empty()) {
            std::printf("%s: no remote file matches\n", strLabel.c_str());
            bAllOk = false;
            continue;
        }
        std::size_t nFailed = 0;
        for (const std::string& strName : names) {
            BeginCall();
            // The source comes first and the target second. The target is the bare name, so files
            // of any remote folder land in the current local one.
            if (!Transfer(ETransfer::Get, InFolder(strFolder, strName), strName))
                ++nFailed;
            if (m_bInterrupted)
                return false;
        }
        PrintCount(strLabel, names.size(), nFailed);
        bAllOk = bAllOk && nFailed == 0;
    }
    return bAllOk;
}

bool CSession::MPut(const SCommand& c)
{
    bool bAllOk = true;
    for (std::size_t i = 1; i < c.words.size(); ++i) {
        const std::string strLabel = LabelOf({"mput", c.words[i]});
        std::string strFolder, strPattern;
        SplitGlob(c.words[i], &strFolder, &strPattern);
        std::vector<std::string> names;
        std::error_code ec;
        // An error while opening or advancing ends the loop with ec set, and the names gathered so
        // far are then dropped: a half-read folder sends nothing.
        for (fs::directory_iterator it(fs::u8path(strFolder.empty() ? "." : strFolder), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code ecKind;
            // The separate error code keeps one entry whose kind cannot be read from ending the
            // walk; that entry is just left out.
            if (it->is_regular_file(ecKind))
                names.push_back(it->path().filename().u8string());
        }
        if (ec) {
            std::printf("%s: the local folder cannot be read: %s\n", strLabel.c_str(), ec.message().c_str());
            bAllOk = false;
            continue;
        }
        names = Matching(std::move(names), strPattern);
        if (names.empty()) {
            std::printf("%s: no local file matches\n", strLabel.c_str());
            bAllOk = false;
            continue;
        }
        std::size_t nFailed = 0;
        for (const std::string& strName : names) {
            BeginCall();
            if (!Transfer(ETransfer::Put, InFolder(strFolder, strName), strName))
                ++nFailed;
            // Leaving here on Ctrl-C skips the remaining patterns too, and no count is printed for
            // this one.
            if (m_bInterrupted)
                return false;
        }
        PrintCount(strLabel, names.size(), nFailed);
        bAllOk = bAllOk && nFailed == 0;
    }
    return bAllOk;
}

bool CSession::Lcd(const SCommand& c)
{
    std::error_code ec;
    // Without an argument nothing changes and ec stays clear, so the command just prints the
    // current folder.
    if (c.words.size() > 1)
        fs::current_path(fs::u8path(c.words[1]), ec);
    if (ec) {
        std::printf("%s: %s\n", LabelOf(c.words).c_str(), ec.message().c_str());
        std::fflush(stdout);
        return false;
    }
    const fs::path now = fs::current_path(ec);
    std::printf("%s: local folder %s\n", LabelOf(c.words).c_str(), PrintableLine(now.u8string()).c_str());
    std::fflush(stdout);
    return !ec;
}
