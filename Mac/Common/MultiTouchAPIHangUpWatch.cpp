/*
 * Watches one descriptor at a time for hang-up on the main run loop and runs a callback once when
 * it is heard. State lives in a shared SState, and the loop's callout holds only a weak reference
 * to it, so the callout can outlive the watch. Each callout checks under the lock that the watch
 * is not over and that its source is still the current one, then clears it and calls heard outside
 * the lock.
 */
#include "Mac/Common/MultiTouchAPIHangUpWatch.h"

#include "Platform/RunLoop.h"

// Shared with the loop's callout, which may run as the watch goes.
struct CMultiTouchAPIHangUpWatch::SState {
    explicit SState(std::function<void()> heard_I) : heard(std::move(heard_I)) {}

    const std::function<void()> heard;
    mutable std::mutex lock;   // guards what follows
    std::shared_ptr<plat::FdSource> source;
    int fd = -1;
    bool over = false;
};

CMultiTouchAPIHangUpWatch::CMultiTouchAPIHangUpWatch(std::function<void()> heard_I)
    : mState(std::make_shared<SState>(std::move(heard_I)))
{
}

CMultiTouchAPIHangUpWatch::~CMultiTouchAPIHangUpWatch()
{
    std::shared_ptr<plat::FdSource> source;
    {
        std::lock_guard<std::mutex> hold(mState->lock);
        mState->over = true;
        // The source is taken out under the lock and invalidated after it is released. Setting
        // over makes any callout still running return without calling heard.
        source.swap(mState->source);
        mState->fd = -1;
    }
    if (source) {
        source->Invalidate();
    }
}

void CMultiTouchAPIHangUpWatch::Watch(int fd_I)
{
    std::shared_ptr<plat::FdSource> old;
    std::shared_ptr<plat::FdSource> source;
    if (fd_I >= 0) {
        const std::weak_ptr<SState> weak = mState;
        source = plat::FdSource::Create(fd_I, plat::kFdHangUp, [weak](plat::FdSource& self, unsigned) {
            // Once: the descriptor stays hung up until its owner acts.
            self.Invalidate();
            const std::shared_ptr<SState> state = weak.lock();
            if (!state) {
                return;
            }
            {
                std::lock_guard<std::mutex> hold(state->lock);
                // A replaced source whose callout was already under way finds another source
                // stored here and returns.
                if (state->over || state->source.get() != &self) {
                    return;   // watched no more, or in place of it another
                }
                state->source.reset();
                state->fd = -1;
            }
            // Called with the lock released, so heard may call Watch or Watched on this
            // non-recursive mutex.
            state->heard();
        });
    }
    {
        std::lock_guard<std::mutex> hold(mState->lock);
        old.swap(mState->source);
        mState->source = source;
        // A negative fd_I leaves no source, so the watched descriptor reads -1.
        mState->fd = source ? fd_I : -1;
    }
    if (old) {
        old->Invalidate();
    }
    if (source) {
        plat::RunLoop::Main().AddFd(source, plat::kCommonRunLoopModes);
    }
}

int CMultiTouchAPIHangUpWatch::Watched() const
{
    std::lock_guard<std::mutex> hold(mState->lock);
    return mState->fd;
}
