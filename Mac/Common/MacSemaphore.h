#pragma once

#include "Common/Foundation/OrvSemaphore.h"

#include <pthread.h>
#include <string>

class CMacSemaphore : public COrvSemaphore {
public:
    explicit CMacSemaphore(const char* name);
    // The maker behind COrvSemaphore::New.
    static std::shared_ptr<COrvSemaphore> New(const char* name);
    ~CMacSemaphore() override;

    uint16_t RequestSemaphore() override;
    uint16_t ReleaseSemaphore() override;
    // Makes the mutex recursive; called once by New.
    virtual uint16_t Init();

private:
    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
    const std::string mName;
};
