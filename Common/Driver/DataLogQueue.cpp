/*
 * Collects CSV log records in memory and has a background thread append them to a file through the
 * platform's virtual file operations. Record writers format a line under the classic locale and
 * append it to a text queue guarded by a semaphore. While logging is active, a one-second timer
 * sets a request flag under a mutex and wakes the writer thread, which swaps the queue out and
 * writes it. A batch that fails to write goes back in front of newer records, up to a byte cap.
 * The single instance comes from the platform seam and is initialised right after, and its thread
 * is stopped before disposal.
 */
#include "Common/Driver/DataLogQueue.h"

#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Diagnostics.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

constexpr const char* kDataLoggingKey = "DataLogging";
constexpr const char* kFilePrefix = "TouchData";
constexpr const char* kFileSuffix = ".csv";

// Record text must read the same whatever the user's locale.
class RecordText : public std::ostringstream {
public:
    // The classic locale keeps the decimal point a '.' and adds no digit grouping, either of which
    // could otherwise put extra commas into a line and shift the CSV columns.
    RecordText() { imbue(std::locale::classic()); }
};

} // namespace

CDataLogQueue::CDataLogQueue() : mQueueLock(COrvSemaphore::New("CDataLogQueueLock")) {}

CDataLogQueue::~CDataLogQueue()
{
    DestroyLogThread();
}

CDataLogQueue* CDataLogQueue::GetInstance()
{
    bool made = false;
    // made turns true only on the call whose lambda builds the instance, so only that call runs
    // Init; the holder takes ownership of the pointer the platform maker returns.
    CDataLogQueue* const log = CSingleInstance<CDataLogQueue>::Holder().Get([&made] {
        made = true;
        return std::unique_ptr<CDataLogQueue>(PlatformSeam::Required()());
    });
    // Init opens the file and may log; it runs outside the holder's lock.
    if (made) {
        log->Init();
    }
    return log;
}

void CDataLogQueue::DestroyInstance()
{
    CSingleInstance<CDataLogQueue>& holder = CSingleInstance<CDataLogQueue>::Holder();
    if (CDataLogQueue* const log = holder.Peek()) {
        // Stopped before the platform part goes: the writer calls into it.
        log->DestroyLogThread();
    }
    holder.Dispose();
}

void CDataLogQueue::Init()
{
    // With no "DataLogging" key nothing starts: no thread, no file, and every record writer
    // returns at once.
    SetActive(GetShouldLog());
    if (mActive) {
        OpenLogFile(kFilePrefix, kFileSuffix);
        // mMax is in kSizeUnit units; 0 leaves the file unbounded, while e.g. 5 makes DumpRecords
        // start a new file once GetLogFileSize reports 5 or more.
        SetMax(GetResetSize());
    }
}

void CDataLogQueue::SetActive(bool active)
{
    mActive = active;
    if (active) {
        CreateLogThread();
    }
}

bool CDataLogQueue::GetShouldLog()
{
    const CSettingsMapPtr defaults = OrvelDefaults::GetOEMDefaults();
    return defaults && defaults->IsKeyPresent(kDataLoggingKey);
}

uint32_t CDataLogQueue::GetResetSize()
{
    const CSettingsMapPtr defaults = OrvelDefaults::GetOEMDefaults();
    return defaults ? defaults->IntegerForKeyWithDefault<uint32_t>(kDataLoggingKey, 0) : 0;
}

void CDataLogQueue::CreateLogThread()
{
    // An existing timer means the thread is already running, so a second call starts nothing;
    // DestroyLogThread resets the timer, which allows a later restart.
    if (mTimer) {
        return;
    }
    mStopWriter = false;
    mWriter = std::thread([this] { WriterLoop(); });
    mTimer = CTimer::New(true);
    mTimer->Init([this] { UpdateTimeoutHandler(); });
    mTimer->StartTimer(1.0);
}

void CDataLogQueue::DestroyLogThread()
{
    if (mTimer) {
        mTimer->CancelTimer();
        mTimer.reset();
    }
    if (mWriter.joinable()) {
        {
            // The stop flag is set under the writer's mutex so the writer cannot test its wait
            // condition between the store and the notify and then sleep through the stop.
            std::lock_guard<std::mutex> lock(mWriterLock);
            mStopWriter = true;
        }
        mWriterSignal.notify_all();
        mWriter.join();
    }
}

void CDataLogQueue::UpdateTimeoutHandler()
{
    {
        // This is a flag, not a count: several ticks that come before the writer gets to them fold
        // into one write.
        std::lock_guard<std::mutex> lock(mWriterLock);
        mWriteRequested = true;
    }
    mWriterSignal.notify_all();
}

void CDataLogQueue::WaitForWriter()
{
    std::unique_lock<std::mutex> lock(mWriterLock);
    mWriterSignal.wait(lock, [this] { return !mWriteRequested || !mWriter.joinable(); });
}

// The file is written here, never on the thread that adds records: a slow
// or failing file holds up nothing but this thread.
void CDataLogQueue::WriterLoop()
{
    std::unique_lock<std::mutex> lock(mWriterLock);
    for (;;) {
        mWriterSignal.wait(lock, [this] { return mWriteRequested || mStopWriter; });
        if (mStopWriter) {
            // Records still queued are not written.
            mWriteRequested = false;
            mWriterSignal.notify_all();
            return;
        }
        // The mutex is released during the write so the timer handler and WaitForWriter are not
        // held up by file I/O; a tick that arrives meanwhile is cleared below together with this
        // one, and its records wait for the next tick.
        lock.unlock();
        DumpRecords();
        lock.lock();
        mWriteRequested = false;
        mWriterSignal.notify_all();
    }
}

void CDataLogQueue::DumpRecords()
{
    // Checked before taking the batch: Reset clears the queue, so the records gathered since the
    // last write are dropped along with the old file.
    if (mMax != 0 && GetLogFileSize() >= mMax) {
        Reset();
    }
    std::string batch;
    {
        STSemaphoreLock lock(mQueueLock);
        // The constant-time swap empties the queue and keeps the semaphore held only briefly, so
        // record writers keep appending while the file is written.
        batch.swap(mQueue);
    }
    if (batch.empty()) {
        return;
    }
    if (WriteLogFile(batch)) {
        mWriteFailing = false;
        return;
    }
    if (!mWriteFailing) {
        plat::Syslog(plat::LogLevel::Error, "The touch log could not be written; its records are kept for now.");
        mWriteFailing = true;
    }
    Requeue(std::move(batch));
}

void CDataLogQueue::Requeue(std::string unwritten)
{
    STSemaphoreLock lock(mQueueLock);
    unwritten += mQueue;
    // With a cap of 1024000 and 1024010 bytes, excess is 10 and the search starts at index 9; a
    // newline there erases exactly 10 bytes, one at index 14 erases 15, and with no newline at all
    // everything is dropped.
    if (unwritten.size() > kMaxQueuedBytes) {
        // Whole records only: cut after the line end that makes it fit.
        const size_t excess = unwritten.size() - kMaxQueuedBytes;
        const size_t lineEnd = unwritten.find('\n', excess - 1);
        unwritten.erase(0, lineEnd == std::string::npos ? unwritten.size() : lineEnd + 1);
    }
    mQueue.swap(unwritten);
}

void CDataLogQueue::Reset()
{
    ClearQueue();
    CloseLogFile();
    DeleteLogFile();
    OpenLogFile(kFilePrefix, kFileSuffix);
}

void CDataLogQueue::AddRecord(const std::string& kind, const std::string& payload)
{
    RecordText line;
    // For example, at 12.5 seconds an APP record of "hi" becomes "12.500,APP,hi\n"; the line is
    // built before the semaphore is taken so the lock covers only the append.
    line << std::fixed << std::setprecision(3) << CTimeStamp::CurrentTimeInSeconds() << ',' << kind << ','
         << payload << '\n';
    STSemaphoreLock lock(mQueueLock);
    mQueue += line.str();
}

void CDataLogQueue::ClearQueue()
{
    STSemaphoreLock lock(mQueueLock);
    mQueue.clear();
}

bool CDataLogQueue::IsQueueEmpty()
{
    STSemaphoreLock lock(mQueueLock);
    return mQueue.empty();
}

std::string CDataLogQueue::GetQueue()
{
    STSemaphoreLock lock(mQueueLock);
    return mQueue;
}

// --- record writers

void CDataLogQueue::AddTouchRecord(unsigned short device, const CRawTouchData& touch)
{
    if (!mActive) {
        return;
    }
    RecordText payload;
    payload << device << ',' << touch.mID << ',' << (touch.mDown ? "DOWN" : "UP") << ',' << touch.mX << ','
            << touch.mY << ',' << touch.mWidth << ',' << touch.mHeight << ',' << (touch.mConfidence ? 1 : 0);
    AddRecord("TOUCH", payload.str());
}

void CDataLogQueue::AddAppRecord(const std::string& text)
{
    if (!mActive) {
        return;
    }
    AddRecord("APP", text);
}

void CDataLogQueue::AddOSRecord(const std::string& name)
{
    if (!mActive) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    RecordText payload;
    // tm_year counts from 1900 and tm_mon from 0; setfill stays set but setw applies to one item
    // only, hence a setw before each field, so month 3 prints as 03.
    payload << name << ',' << (local.tm_year + 1900) << '/' << std::setfill('0') << std::setw(2)
            << (local.tm_mon + 1) << '/' << std::setw(2) << local.tm_mday << ' ' << std::setw(2) << local.tm_hour
            << ':' << std::setw(2) << local.tm_min << ':' << std::setw(2) << local.tm_sec;
    AddRecord("OS", payload.str());
}

void CDataLogQueue::AddAttachRecord(unsigned short device, const std::string& name, bool wireless, unsigned short a,
                                    unsigned int b, unsigned int c, unsigned int d, unsigned int e, unsigned short f)
{
    if (!mActive) {
        return;
    }
    // A zero resolution is written as 0 rather than an infinity.
    const double pitch = f != 0 ? 25.4 / f : 0.0;
    RecordText payload;
    // pitch uses the stream's default six significant digits: f of 254 prints 0.1 and f of 300
    // prints 0.0846667.
    payload << device << ',' << name << ',' << (wireless ? "WIRELESS" : "WIRED") << ',' << a << ',' << b << ','
            << c << ',' << d << ',' << e << ',' << pitch;
    AddRecord("ATTACH", payload.str());
}

void CDataLogQueue::AddDetachRecord(unsigned short device, const std::string& name)
{
    if (!mActive) {
        return;
    }
    RecordText payload;
    payload << device << ',' << name;
    AddRecord("DETACH", payload.str());
}

void CDataLogQueue::AddSBRecord(unsigned short device, const std::string& a, const std::string& b)
{
    if (!mActive) {
        return;
    }
    RecordText payload;
    payload << device << ',' << a << ',' << b;
    AddRecord("SB", payload.str());
}

void CDataLogQueue::AddSwipeRecord(unsigned short device, unsigned int value)
{
    if (!mActive) {
        return;
    }
    RecordText payload;
    payload << device << ',' << value;
    AddRecord("SWIPE", payload.str());
}

void CDataLogQueue::AddSwipeModeRecord(unsigned short device, unsigned int value)
{
    if (!mActive) {
        return;
    }
    RecordText payload;
    payload << device << ',' << value;
    AddRecord("SWIPEMODE", payload.str());
}

void CDataLogQueue::AddPenRecord(unsigned short device, const tagRawTabletData& pen)
{
    if (!mActive || pen.bInProx == 0) {
        return;
    }
    RecordText payload;
    payload << device << ',' << pen.value08 << ',' << static_cast<uint32_t>(pen.penX) << ','
            << static_cast<uint32_t>(pen.penY) << ',' << ((pen.status & 0x8u) != 0 ? "ERASER" : "TIP");
    // Optional values leave their field empty, so the columns stay in place.
    const auto optional = [&](uint32_t bit, auto value) {
        payload << ',';
        if (pen.IsPresent(bit)) {
            payload << value;
        }
    };
    optional(0x400, static_cast<unsigned>(pen.value34));
    // Both of these fields are gated by bit 0x40, so they are filled or left empty together.
    optional(0x40, pen.value26);
    optional(0x40, pen.value28);
    optional(0x8000, pen.value1C);
    optional(0x20, pen.value24);
    optional(0x80, pen.value2A);
    optional(0x100, pen.value2C);
    AddRecord("PEN", payload.str());
}
