#pragma once

#include "Common/Foundation/PlatformSeam.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/Timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct tagRawTabletData;

// The CSV touch log: writers format records into memory, and once a second
// a writer thread appends them to a file in the user's preferences folder,
// starting a new file when the current one reaches the size limit. Passive
// unless the OEM defaults hold the key "DataLogging".
class CDataLogQueue {
public:
    // One finger of a decoded frame, in sensor counts.
    struct CRawTouchData {
        uint32_t mID = 0;
        bool mDown = false;
        int32_t mX = 0;
        int32_t mY = 0;
        int32_t mWidth = 0;
        int32_t mHeight = 0;
        bool mConfidence = false;
    };

    // Size of one unit of the size limit, in bytes.
    static constexpr uint32_t kSizeUnit = 1024000;
    // Records kept while writes fail; past it the oldest go.
    static constexpr size_t kMaxQueuedBytes = kSizeUnit;

    virtual ~CDataLogQueue();
    CDataLogQueue(const CDataLogQueue&) = delete;
    CDataLogQueue& operator=(const CDataLogQueue&) = delete;

    // Made and initialised on first use, on the main thread: the driver
    // makes it at its start, so that no frame does.
    static CDataLogQueue* GetInstance();
    static void DestroyInstance();

    // The file operations of the platform.
    virtual bool OpenLogFile(const std::string& prefix, const std::string& suffix) = 0;
    virtual bool CloseLogFile() = 0;
    // Appends the text; false when it could not be written.
    virtual bool WriteLogFile(const std::string& text) = 0;
    virtual bool DeleteLogFile() = 0;
    // In units of kSizeUnit.
    virtual uint32_t GetLogFileSize() = 0;
    virtual bool GetLogFileOpen() = 0;

    void Init();
    void SetActive(bool active);
    bool GetActive() const { return mActive; }
    // The OEM defaults hold "DataLogging" (any value).
    static bool GetShouldLog();
    // The integer value of "DataLogging"; 0 (no limit) for anything else.
    static uint32_t GetResetSize();
    void SetMax(uint32_t max) { mMax = max; }
    uint32_t GetMax() const { return mMax; }
    // The one-second timer on the calling thread's run loop and the thread
    // that writes when it fires.
    void CreateLogThread();
    void DestroyLogThread();
    // Timer callback: hands the queued records to the writer thread.
    void UpdateTimeoutHandler();
    // Writes the queued records (the writer thread's job).
    void DumpRecords();
    // Drops the queued records and starts a new file.
    void Reset();
    // Blocks until the writer thread has done what the timer asked of it.
    void WaitForWriter();

    void AddRecord(const std::string& kind, const std::string& payload);
    void ClearQueue();
    bool IsQueueEmpty();
    std::string GetQueue();

    // Record writers; each does nothing while logging is off.
    void AddTouchRecord(unsigned short device, const CRawTouchData& touch);
    void AddAppRecord(const std::string& text);
    void AddOSRecord(const std::string& name);
    void AddAttachRecord(unsigned short device, const std::string& name, bool wireless, unsigned short a,
                         unsigned int b, unsigned int c, unsigned int d, unsigned int e, unsigned short f);
    void AddDetachRecord(unsigned short device, const std::string& name);
    void AddSBRecord(unsigned short device, const std::string& a, const std::string& b);
    void AddSwipeRecord(unsigned short device, unsigned int value);
    void AddSwipeModeRecord(unsigned short device, unsigned int value);
    void AddPenRecord(unsigned short device, const tagRawTabletData& pen);

    // The platform's log, installed at start.
    using PlatformSeam = CPlatformSeam<CDataLogQueue, CDataLogQueue* (*)()>;

protected:
    CDataLogQueue();

private:
    void WriterLoop();
    // Puts records that could not be written back in front of the newer
    // ones, dropping the oldest past kMaxQueuedBytes.
    void Requeue(std::string unwritten);

    uint32_t mMax = 0;                // accessed by the writer thread after Init
    std::atomic<bool> mActive{false};
    std::string mQueue;
    std::shared_ptr<COrvSemaphore> mQueueLock;
    std::unique_ptr<CTimer> mTimer;
    bool mWriteFailing = false;       // writer thread only

    std::thread mWriter;
    std::mutex mWriterLock;
    std::condition_variable mWriterSignal;
    bool mWriteRequested = false;
    bool mStopWriter = false;

};
