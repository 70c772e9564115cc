/*
 * Tests COrvSemaphore and its scoped lock STSemaphoreLock. The tests check that a lock taken twice
 * by one thread stays held until it is released twice, and that nested locks keep four threads
 * from losing counter updates. They also cover a scoped lock on an empty pointer, the order in
 * which the last scoped owner releases and then destroys the semaphore, and a release by a thread
 * that does not hold the lock. RecordingSemaphore writes each call into a vector the test owns, so
 * the order of request, release and destruction can be compared as strings.
 */
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"

#include <gtest/gtest.h>

#include "tests/Support/DiagCapture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what is done to it, to see the order of release and destruction.
class RecordingSemaphore : public COrvSemaphore {
public:
    // Holds a reference, not a copy, so the log must outlive the semaphore, whose destructor still
    // writes to it.
    explicit RecordingSemaphore(std::vector<std::string>& log) : mLog(log) {}
    ~RecordingSemaphore() override { mLog.push_back("destroyed"); }
    uint16_t RequestSemaphore() override
    {
        // Reads mWait when the request is made, so the log shows the flag as the caller left it at
        // that moment.
        mLog.push_back(mWait ? "request(wait)" : "request(nowait)");
        return ORVSTATUS_SUCCESS;
    }
    uint16_t ReleaseSemaphore() override
    {
        mLog.push_back("release");
        return ORVSTATUS_SUCCESS;
    }

private:
    std::vector<std::string>& mLog;
};

} // namespace

TEST(Semaphore, RecursiveLockIsHeldUntilReleasedAsOftenAsTaken)
{
    auto semaphore = COrvSemaphore::New("test");
    ASSERT_TRUE(semaphore);
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        // Taken twice by this thread; when the inner scope closes, one hold is given back and the
        // lock is still held once.
        STSemaphoreLock outer(semaphore, true);
        {
            STSemaphoreLock inner(semaphore, true);
        }
        // The other thread blocks in its lock's constructor until this thread's last hold is
        // released.
        other = std::thread([&] {
            STSemaphoreLock lock(semaphore, true);
            otherGotIt = true;
        });
        // Still held once: give the other thread every chance to get in.
        for (int i = 0; i < 2000 && !otherGotIt; ++i) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(otherGotIt);
        // A further request and release from the holding thread succeed and leave the count at one
        // hold, so the other thread stays out.
        EXPECT_EQ(semaphore->RequestSemaphore(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(semaphore->ReleaseSemaphore(), ORVSTATUS_SUCCESS);
        EXPECT_FALSE(otherGotIt);
    }
    // The outer lock left scope above, which released the last hold; only then could the other
    // thread get in and set the flag.
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Semaphore, GuardsSharedCountersAcrossThreads)
{
    auto semaphore = COrvSemaphore::New("counter");
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Each iteration takes the lock twice on the same thread; the second take nests
                // and must not block the thread that already holds it.
                STSemaphoreLock lock(semaphore, true);
                STSemaphoreLock again(semaphore, true);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 2000 increments gives 8000; a lost update under contention would leave
    // fewer.
    EXPECT_EQ(counter, 8000);
}

TEST(Semaphore, ScopedLockOfEmptyPointerDoesNothingAndLastOwnerGoesAfterRelease)
{
    {
        // An empty pointer gives a lock with no semaphore, so its destructor has nothing to
        // release.
        STSemaphoreLock nothing(nullptr, true);
        EXPECT_FALSE(nothing.mSemaphore);
    }
    std::vector<std::string> log;
    {
        auto semaphore = std::make_shared<RecordingSemaphore>(log);
        // Set to false here, yet the log below shows request(wait): the lock's own true is what
        // the request sees.
        semaphore->mWait = false;
        STSemaphoreLock lock(semaphore, true);
        semaphore.reset();   // the lock now holds the last pointer
        log.push_back("scope ends");
    }
    // Expected order: the request, the end of the scope, then the lock's destructor releasing, and
    // only after that the semaphore's destruction, because the lock held the last owning pointer.
    EXPECT_EQ(log, (std::vector<std::string>{"request(wait)", "scope ends", "release",
                                             "destroyed"}));
}

// ThreadSanitizer reports an unlock by a thread that does not hold the lock
// itself, and fails the program: GCC marks its builds with
// __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define ORVEL_SEMAPHORE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEL_SEMAPHORE_TEST_TSAN 1
#endif
#endif

TEST(Semaphore, ReleaseByAThreadThatDoesNotHoldItFailsAndSaysSo)
{
#if defined(ORVEL_SEMAPHORE_TEST_TSAN)
    // Skips the whole test under ThreadSanitizer, before the semaphore is created.
    GTEST_SKIP() << "ThreadSanitizer reports the wrong-thread unlock on its own";
#endif
    auto semaphore = COrvSemaphore::New("not held");
    orveltest::DiagCapture diag;
    // Never requested by anyone, so the release fails and the check on the unlock status is
    // reported as an assertion.
    EXPECT_EQ(semaphore->ReleaseSemaphore(), ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("aStatus == 0"));

    // Held by another thread: still not this thread's to release.
    diag.Clear();
    EXPECT_EQ(semaphore->RequestSemaphore(), ORVSTATUS_SUCCESS);
    uint16_t otherRelease = ORVSTATUS_SUCCESS;
    // This thread holds the lock, so a release from another thread fails as well.
    std::thread([&] { otherRelease = semaphore->ReleaseSemaphore(); }).join();
    EXPECT_EQ(otherRelease, ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("aStatus == 0"));
    // The holder's own release still succeeds, which shows the failed release did not drop the
    // hold.
    EXPECT_EQ(semaphore->ReleaseSemaphore(), ORVSTATUS_SUCCESS);
}
