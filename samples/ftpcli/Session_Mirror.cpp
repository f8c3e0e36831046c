// mirror: a whole folder down (or, with -R, up) through IFtpClient3's
// CompareFolders and SyncFolders, with the option names of lftp's mirror.
// ftpcli only turns the options into the object's settings and prints the
// plan's items; the walk, the comparison and the rules are the component's.
#include <chrono>
#include <cstdlib>

#include "Printable.h"
#include "Results.h"
#include "Session.h"
#include "TransferWatch.h"

namespace {

// The folder options, as flags of FtpSyncOptions.
constexpr long kDelete = 1, kSizeOnly = 2, kChecksum = 4, kAll = 8, kTempNames = 32;
constexpr long kActionTransfer = 0, kActionMakeFolder = 1, kActionDelete = 2, kActionSkip = 3;
// ParseMirror's error text spells this limit out as 8, so the two have to change together.
constexpr long kMaxParallel = 8;

// ParseMirror fills this in. Mirror uses it whole, ParallelSessionsAsked only for nParallel.
struct SMirrorArgs {
    bool bReverse = false;  // -R: up
    bool bDryRun = false;
    long nOptions = 0;
    std::string strInclude, strExclude;  // glob lists, ';' between
    long nParallel = 0;                  // 0: the session's setting
    // -1 means that the option was not given. --max-delete accepts 0 and up, so 0 remains a limit
    // the user can ask for.
    long nMaxDeletes = -1;
    std::vector<std::string> paths;      // SOURCE [TARGET]
};

bool TakeNumber(const std::string& strText, long nLeast, long nMost, long* pn)
{
    // Only digits pass, so "-5", "+5" and "5x" are refused. Nine digits at most keep the value
    // within a 32-bit long, and strtol cannot overflow.
    if (strText.empty() || strText.size() > 9 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pn = std::strtol(strText.c_str(), nullptr, 10);
    // A number out of range has already been stored in *pn when this returns false, so callers
    // must drop the result, as both users of ParseMirror do.
    return *pn >= nLeast && *pn <= nMost;
}

void AddGlob(std::string& strList, const std::string& strGlob)
{
    // "*.txt" followed by "*.log" gives "*.txt;*.log"; the first pattern gets no separator.
    strList += (strList.empty() ? "" : ";") + strGlob;
}

// The words after "mirror"; false with *pstrError for an option it does not know.
bool ParseMirror(const std::vector<std::string>& words, SMirrorArgs* pArgs, std::string* pstrError)
{
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string strWord = words[i], strValue;
        bool bHasValue = false;
        const std::size_t nEquals = strWord.find('=');
        // "--include=*.txt" becomes the option "--include" with the value "*.txt". Only words with
        // two dashes are split, so a path such as "a=b" stays whole.
        if (strWord.rfind("--", 0) == 0 && nEquals != std::string::npos) {
            strValue = strWord.substr(nEquals + 1);
            strWord.resize(nEquals);
            bHasValue = true;
        }
        // Gives the option's value, from behind the "=" or else from the next word. It captures i
        // by reference and moves it on, so the loop does not read that word again as an option or
        // path. The next word is taken whatever it looks like: after -x, even "--delete" is a
        // pattern.
        auto value = [&](std::string* pstr) {
            if (bHasValue) {
                *pstr = strValue;
                return true;
            }
            if (i + 1 >= words.size())
                return false;
            *pstr = words[++i];
            return true;
        };
        std::string strArg;
        if (strWord == "-R" || strWord == "--reverse") {
            pArgs->bReverse = true;
        } else if (strWord == "--delete") {
            pArgs->nOptions |= kDelete;
        } else if (strWord == "--dry-run") {
            pArgs->bDryRun = true;
        } else if (strWord == "--size-only") {
            pArgs->nOptions |= kSizeOnly;
        } else if (strWord == "--all") {
            pArgs->nOptions |= kAll;
        } else if (strWord == "--checksum") {
            pArgs->nOptions |= kChecksum;
        } else if (strWord == "--temp-names") {
            pArgs->nOptions |= kTempNames;
        } else if (strWord == "-i" || strWord == "--include") {
            // In the return below, the assignment is done first and the comma then makes false the
            // result; the other errors here work the same way.
            if (!value(&strArg))
                return *pstrError = "mirror: " + strWord + " needs a pattern", false;
            AddGlob(pArgs->strInclude, strArg);
        } else if (strWord == "-x" || strWord == "--exclude") {
            if (!value(&strArg))
                return *pstrError = "mirror: " + strWord + " needs a pattern", false;
            AddGlob(pArgs->strExclude, strArg);
        } else if (strWord == "-P" || strWord == "--parallel") {
            // The value must be there and lie within the range: "-P 4" stores 4, "--parallel=12"
            // ends the parsing with the error.
            if (!value(&strArg) || !TakeNumber(strArg, 1, kMaxParallel, &pArgs->nParallel))
                return *pstrError = "mirror: --parallel takes 1 to 8", false;
        } else if (strWord == "--max-delete") {
            if (!value(&strArg) || !TakeNumber(strArg, 0, 999999999, &pArgs->nMaxDeletes))
                return *pstrError = "mirror: --max-delete takes a number", false;
        } else if (strWord.size() > 1 && strWord[0] == '-') {
            return *pstrError = "mirror: no option " + PrintableLine(strWord), false;
        } else {
            // A lone "-" also arrives here, as the option test above asks for more than one
            // character.
            pArgs->paths.push_back(words[i]);
        }
    }
    if (pArgs->paths.empty() || pArgs->paths.size() > 2)
        return *pstrError = "mirror: takes SOURCE and at most a TARGET", false;
    return true;
}

// The last part of a path, a trailing separator left out: a target's default.
std::string LastPart(std::string str)
{
    // "pub/docs/" is cut to "pub/docs" and gives "docs". The size test keeps a bare "/" from being
    // emptied here; the part after its slash is then the empty string.
    while (str.size() > 1 && (str.back() == '/' || str.back() == '\\'))
        str.pop_back();
    const std::size_t nSlash = str.find_last_of("/\\");
    return nSlash == std::string::npos ? str : str.substr(nSlash + 1);
}

const char* ReasonText(long nReason)
{
    // The reason number is the index, so the order of the texts is fixed: 0 is "missing", 12
    // "folder against file". A number outside the table gives "?".
    static const char* const kReasons[] = {"missing", "size differs", "newer", "checksum differs", "all",
                                           "extra", "excluded", "link", "unsafe name", "unreadable listing line",
                                           "listing failed", "names differ only in case", "folder against file"};
    return nReason >= 0 && nReason < static_cast<long>(sizeof kReasons / sizeof kReasons[0]) ? kReasons[nReason] : "?";
}

// The figures of a plan's items, as the summary line gives them.
struct SMirrorCounts {
    long nFiles = 0, nDeleted = 0, nSkipped = 0, nFailed = 0;
    double dBytes = 0;
};

// One line per item acted on, or that failed; skips that are as they should
// be (excluded, links, extras kept) only count.
void PrintItem(IFtpSyncItem* pItem, bool bUp, bool bDone, SMirrorCounts* pCounts)
{
    LONG nAction = 0, nReason = 0, hrResult = 0;
    BSTR bstrPath = nullptr;
    double dSize = 0;
    pItem->get_Action(&nAction);
    pItem->get_Reason(&nReason);
    pItem->get_Result(&hrResult);
    pItem->get_SourceSize(&dSize);
    pItem->get_Path(&bstrPath);
    CBstr path(bstrPath);
    const std::string strPath = PrintableLine(BstrText(path.Get()));
    // The result arrives as a LONG and is turned back into an HRESULT for FAILED and the texts.
    const HRESULT hr = static_cast<HRESULT>(hrResult);
    // This comes before the action is looked at, so a failed transfer adds to nFailed alone and
    // not to the files or bytes.
    if (FAILED(hr)) {
        ++pCounts->nFailed;
        // The name may be null. DescribeResult's temporary string then serves instead, and it
        // lives until the printf has returned.
        const char* pszName = ResultName(hr);
        std::printf("failed %s (%s, %s)\n", strPath.c_str(), ReasonText(nReason),
                    pszName ? pszName : DescribeResult(hr).c_str());
        return;
    }
    const char* pszDone = nullptr;
    switch (nAction) {
    case kActionTransfer:
        pszDone = bUp ? "put" : "get";
        ++pCounts->nFiles;
        pCounts->dBytes += dSize;
        break;
    // A new folder gets its line but enters none of the counts.
    case kActionMakeFolder: pszDone = "mkdir"; break;
    case kActionDelete:
        pszDone = "rm";
        ++pCounts->nDeleted;
        break;
    // Returns before the printf, which needs a pszDone that is not null.
    default: ++pCounts->nSkipped; return;
    }
    // A dry run prints "would get a.txt (missing)", a real one "get a.txt (missing)".
    std::printf("%s%s %s (%s)\n", bDone ? "" : "would ", pszDone, strPath.c_str(), ReasonText(nReason));
}

}  // namespace

long ParallelSessionsAsked(const std::vector<SCommand>& commands)
{
    // The largest -P of all mirror commands wins: 2 and 4 give 4, and none at all gives 1. A
    // mirror that does not parse is passed over silently, as Mirror reports it when it runs.
    long nMost = 1;
    for (const SCommand& c : commands) {
        SMirrorArgs args;
        std::string strError;
        if (c.words[0] == "mirror" && ParseMirror(c.words, &args, &strError) && args.nParallel > nMost)
            nMost = args.nParallel;
    }
    return nMost;
}

bool CSession::SetParallelSessions(long nSessions)
{
    CInterfacePtr<IFtpClient3> client3;
    if (FAILED(m_pClient->QueryInterface(IID_IFtpClient3, client3.ReceiveVoid())))
        return Done("parallel sessions", E_NOINTERFACE, 0);
    const HRESULT hr = client3->put_Connections(nSessions);
    // Done is called only after a failure, whose result it then decides; success returns true
    // straight away.
    return SUCCEEDED(hr) || Done("parallel sessions", hr, 0);
}

bool CSession::Mirror(const SCommand& c)
{
    const std::string strLabel = LabelOf(c.words);
    SMirrorArgs args;
    std::string strError;
    // The options are checked before the component is touched, so a mistyped one changes no
    // setting.
    if (!ParseMirror(c.words, &args, &strError)) {
        std::printf("%s\n", strError.c_str());
        return Done(strLabel, E_INVALIDARG, 0);
    }
    CInterfacePtr<IFtpClient3> client3;
    if (FAILED(m_pClient->QueryInterface(IID_IFtpClient3, client3.ReceiveVoid())))
        return Done(strLabel, E_NOINTERFACE, 0);
    // Down: REMOTE [LOCAL]; up: LOCAL [REMOTE]; the target by default the
    // source's last part.
    const std::string strSource = args.paths[0];
    const std::string strTarget = args.paths.size() > 1 ? args.paths[1] : LastPart(strSource);
    // The component's calls take local before remote in both directions, and nDirection alone says
    // which is the source. "mirror pub/docs" has remote "pub/docs" and local "docs"; with -R the
    // two change places.
    const std::string& strLocal = args.bReverse ? strSource : strTarget;
    const std::string& strRemote = args.bReverse ? strTarget : strSource;
    CBstr include = MakeBstr(args.strInclude), exclude = MakeBstr(args.strExclude);
    // The patterns and the delete limit are put for every mirror, even when empty or -1, so that
    // those of an earlier mirror do not carry over. Connections is put only when -P was given.
    client3->put_SyncInclude(include.Get());
    client3->put_SyncExclude(exclude.Get());
    client3->put_MaxDeletes(args.nMaxDeletes);
    if (args.nParallel > 0)
        client3->put_Connections(args.nParallel);
    CBstr local = MakeBstr(strLocal), remote = MakeBstr(strRemote);
    CInterfacePtr<IDispatch> result;
    int nRes = 0;
    // A steady clock, so that a change of the system's time cannot distort the seconds; they cover
    // the whole call, comparison included.
    const auto start = std::chrono::steady_clock::now();
    BeginCall();
    HRESULT hr;
    {
        // Ctrl-C calls Abort: the run lets its running transfers end.
        m_pWatch->Begin(m_pSink, CTransferWatch::EProgress::None);
        IDispatch** ppResult = reinterpret_cast<IDispatch**>(result.ReceiveVoid());
        const LONG nDirection = args.bReverse ? 1 : 0;
        // Both calls take the same arguments and hand back their result the same way, so the code
        // below prints a dry run and a real one alike.
        hr = args.bDryRun ? client3->CompareFolders(local.Get(), remote.Get(), nDirection, args.nOptions, ppResult, &nRes)
                          : client3->SyncFolders(local.Get(), remote.Get(), nDirection, args.nOptions, ppResult, &nRes);
        m_bInterrupted = m_pWatch->End();
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SMirrorCounts counts;
    CInterfacePtr<IFtpSyncPlan> plan;
    // This asks for a result, not for a successful hr: a run that failed or was interrupted still
    // lists its items if it handed back a plan.
    if (result && SUCCEEDED(result->QueryInterface(IID_IFtpSyncPlan, plan.ReceiveVoid()))) {
        LONG nCount = 0;
        plan->get_Count(&nCount);
        for (LONG i = 0; i < nCount; ++i) {
            // Declared inside the loop, so each pass starts with empty pointers. An item that
            // cannot be fetched is left out of both the lines and the counts.
            CInterfacePtr<IDispatch> itemDispatch;
            CInterfacePtr<IFtpSyncItem> item;
            if (SUCCEEDED(plan->get_Item(i, reinterpret_cast<IDispatch**>(itemDispatch.ReceiveVoid()))) &&
                SUCCEEDED(itemDispatch->QueryInterface(IID_IFtpSyncItem, item.ReceiveVoid())))
                PrintItem(item.Get(), args.bReverse, !args.bDryRun, &counts);
        }
        std::printf("%s%ld %s, %.0f bytes, %ld deleted, %ld skipped, %ld failed, %.2f s\n",
                    args.bDryRun ? "would move " : "", counts.nFiles, counts.nFiles == 1 ? "file" : "files",
                    counts.dBytes, counts.nDeleted, counts.nSkipped, counts.nFailed, dSeconds);
    }
    // Done gets the hr and status of the whole run; the failures counted per item appear only in
    // the summary line.
    return Done(strLabel, hr, nRes, m_bInterrupted ? " (Ctrl-C: Abort sent)" : "");
}
