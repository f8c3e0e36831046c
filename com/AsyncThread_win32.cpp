// The Windows side of AsyncThread.h: threads of the system's own (so that a
// thread can give up its reference to the library as its last act), event
// objects, and one message-only window per single-threaded apartment whose
// window procedure runs the work posted to it. Work goes in a queue of the
// window's; a message only wakes the window, so no work is lost in a
// message and none is run after its owner went.
#include "AsyncThread.h"

#include <objbase.h>
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "ModuleLock.h"

namespace asyncthread {

ThreadToken CurrentThread() { return GetCurrentThreadId(); }

namespace {

// This library's module: where a thread's code lives, what keeps it loaded.
HMODULE ThisModule(bool bCounted)
{
    HMODULE hModule = nullptr;
    DWORD dwFlags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!bCounted)
        dwFlags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    GetModuleHandleExW(dwFlags, reinterpret_cast<LPCWSTR>(&ThisModule), &hModule);
    return hModule;
}

struct SThreadStart {
    std::function<void()> job;
    HMODULE hModule;
    bool bJoinApartment;
};

DWORD WINAPI ThreadMain(void* pv)
{
    SThreadStart* pStart = static_cast<SThreadStart*>(pv);
    const HMODULE hModule = pStart->hModule;
    {
        const CModuleLock moduleLock;
        const HRESULT hrCom = pStart->bJoinApartment ? CoInitializeEx(nullptr, COINIT_MULTITHREADED) : E_FAIL;  // E_FAIL: none joined, none to leave
        pStart->job();
        delete pStart;
        if (SUCCEEDED(hrCom))
            CoUninitialize();
    }
    // The library may go once this thread is out of its code.
    if (hModule)
        FreeLibraryAndExitThread(hModule, 0);
    return 0;
}

}  // namespace

CWorkerThread::~CWorkerThread() { Join(); }

bool CWorkerThread::Start(std::function<void()> job, bool bJoinApartment)
{
    Join();
    SThreadStart* pStart = nullptr;
    try {
        pStart = new SThreadStart{std::move(job), nullptr, bJoinApartment};
    } catch (...) {
        return false;
    }
    pStart->hModule = ThisModule(true);
    // Suspended, so that the token is known before the job runs.
    DWORD dwId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, ThreadMain, pStart, CREATE_SUSPENDED, &dwId);
    if (!hThread) {
        if (pStart->hModule)
            FreeLibrary(pStart->hModule);
        delete pStart;
        return false;
    }
    m_hThread = hThread;
    m_token = dwId;
    ResumeThread(hThread);
    return true;
}

void CWorkerThread::Join()
{
    if (!m_hThread)
        return;
    HANDLE hThread = static_cast<HANDLE>(m_hThread);
    // A single-threaded apartment keeps taking calls meanwhile: the thread
    // may be calling a sink of this apartment's as it ends.
    DWORD dwIndex = 0;
    if (!InSingleThreadedApartment() ||
        FAILED(CoWaitForMultipleHandles(0, INFINITE, 1, &hThread, &dwIndex)))
        WaitForSingleObject(hThread, INFINITE);
    Detach();
}

void CWorkerThread::Detach()
{
    if (!m_hThread)
        return;
    CloseHandle(static_cast<HANDLE>(m_hThread));
    m_hThread = nullptr;
    m_token = 0;
}

struct CSignal::SImpl {
    HANDLE hEvent;
};

CSignal::CSignal(bool bSet) : m_p(new SImpl{CreateEventW(nullptr, TRUE, bSet ? TRUE : FALSE, nullptr)})
{
    if (!m_p->hEvent)
        throw std::bad_alloc();
}

CSignal::~CSignal() { CloseHandle(m_p->hEvent); }

void CSignal::Set() { SetEvent(m_p->hEvent); }

void CSignal::Reset() { ResetEvent(m_p->hEvent); }

bool CSignal::IsSet() const { return WaitForSingleObject(m_p->hEvent, 0) == WAIT_OBJECT_0; }

bool CSignal::WaitPumping(long nMs)
{
    const ULONGLONG qwStart = GetTickCount64();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Left for the thread's own loop, which ends on it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return IsSet();
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (IsSet())
            return true;
        DWORD dwWait = INFINITE;
        if (nMs >= 0) {
            const ULONGLONG qwGone = GetTickCount64() - qwStart;
            if (qwGone >= static_cast<ULONGLONG>(nMs))
                return false;
            dwWait = static_cast<DWORD>(static_cast<ULONGLONG>(nMs) - qwGone);
        }
        MsgWaitForMultipleObjectsEx(1, &m_p->hEvent, dwWait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool InSingleThreadedApartment()
{
    APTTYPE eType = APTTYPE_CURRENT;
    APTTYPEQUALIFIER eQualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&eType, &eQualifier)))
        return false;
    return eType == APTTYPE_STA || eType == APTTYPE_MAINSTA;
}

namespace {

constexpr UINT kRunPosted = WM_APP + 1;  // work is waiting in the queue
constexpr UINT kGoAway = WM_APP + 2;     // the queue went on another thread

class CWindowQueue;

// The window class, registered while any window of it exists, and the
// queue of each apartment's thread.
struct SRegistry {
    std::mutex mutex;
    std::map<DWORD, std::weak_ptr<CWindowQueue>> queues;
    ATOM atomClass = 0;
    int cWindows = 0;
};

SRegistry& Registry()
{
    static SRegistry registry;
    return registry;
}

LRESULT CALLBACK QueueWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

class CWindowQueue final : public CApartmentQueue, public std::enable_shared_from_this<CWindowQueue> {
public:
    CWindowQueue(DWORD dwThread, HWND hwnd) : m_dwThread(dwThread), m_hwnd(hwnd) {}
    ~CWindowQueue() override;

    void Post(const void* owner, std::function<void()> work) override
    {
        bool bWake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bWake = m_items.empty() && !m_bWoken;
            m_items.push_back(SItem{owner, std::move(work)});
            m_bWoken = m_bWoken || bWake;
        }
        if (bWake)
            PostMessageW(m_hwnd, kRunPosted, 0, 0);
    }

    void Forget(const void* owner) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end();)
            it = it->owner == owner ? m_items.erase(it) : it + 1;
        if (GetCurrentThreadId() != m_dwThread)
            m_ended.wait(lock, [&] { return m_pRunning != owner; });
    }

    // On the apartment's thread: runs what was posted, one piece at a time.
    void RunPosted()
    {
        const std::shared_ptr<CWindowQueue> keep = shared_from_this();  // a piece may drop the last holder
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bWoken = false;
        while (!m_items.empty()) {
            SItem item = std::move(m_items.front());
            m_items.pop_front();
            m_pRunning = item.owner;
            lock.unlock();
            item.work();
            item.work = nullptr;
            lock.lock();
            m_pRunning = nullptr;
            m_ended.notify_all();
        }
    }

private:
    struct SItem {
        const void* owner;
        std::function<void()> work;
    };
    const DWORD m_dwThread;
    const HWND m_hwnd;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::deque<SItem> m_items;
    const void* m_pRunning = nullptr;
    bool m_bWoken = false;  // a wake-up message is on its way
};

// A registered class's name, as its atom.
LPCWSTR ClassName(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)); }

void WindowGone()
{
    SRegistry& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (--reg.cWindows == 0 && reg.atomClass) {
        // Fails while a window still waits for its message to go; the next window finds it registered.
        if (UnregisterClassW(ClassName(reg.atomClass), ThisModule(false)))
            reg.atomClass = 0;
    }
}

CWindowQueue::~CWindowQueue()
{
    {
        SRegistry& reg = Registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.queues.find(m_dwThread);
        if (it != reg.queues.end() && it->second.expired())
            reg.queues.erase(it);
    }
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == m_dwThread)
        DestroyWindow(m_hwnd);
    else
        PostMessageW(m_hwnd, kGoAway, 0, 0);  // a window goes only on its own thread
}

LRESULT CALLBACK QueueWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == kRunPosted) {
        auto* pQueue = reinterpret_cast<CWindowQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (pQueue)
            pQueue->RunPosted();
        return 0;
    }
    if (uMsg == kGoAway) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (uMsg == WM_NCDESTROY)
        WindowGone();
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

// A message-only window of this thread; registers the class when needed.
HWND MakeQueueWindow()
{
    SRegistry& reg = Registry();
    HINSTANCE hInstance = ThisModule(false);
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (!reg.atomClass) {
            // Named after the module's address: a library loaded again later gets a class of its own.
            wchar_t szName[64];
            wsprintfW(szName, L"FtpClientAsyncQueue%p", static_cast<void*>(hInstance));
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = QueueWindowProc;
            wc.hInstance = hInstance;
            wc.lpszClassName = szName;
            reg.atomClass = RegisterClassExW(&wc);
            if (!reg.atomClass)
                return nullptr;
        }
        ++reg.cWindows;
    }
    HWND hwnd = CreateWindowExW(0, ClassName(reg.atomClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                hInstance, nullptr);
    if (!hwnd)
        WindowGone();
    return hwnd;
}

}  // namespace

std::shared_ptr<CApartmentQueue> QueueOfThisApartment()
{
    const DWORD dwThread = GetCurrentThreadId();
    SRegistry& reg = Registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.queues.find(dwThread);
        if (it != reg.queues.end()) {
            if (std::shared_ptr<CWindowQueue> queue = it->second.lock())
                return queue;
        }
    }
    HWND hwnd = MakeQueueWindow();
    if (!hwnd)
        return nullptr;
    std::shared_ptr<CWindowQueue> queue;
    try {
        queue = std::make_shared<CWindowQueue>(dwThread, hwnd);
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.queues[dwThread] = queue;
    } catch (...) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

}  // namespace asyncthread
