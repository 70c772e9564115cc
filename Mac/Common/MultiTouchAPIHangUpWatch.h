#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace plat {
class FdSource;
}

// A client's end, heard as it comes: the connection the driver keeps to a
// client's port hangs up when the client goes (its process ended, its port
// closed) or its port closes the connection as idle. Watched on the main
// run loop with every other descriptor the driver waits on, so that a
// client that says nothing costs no wake-up at all, where a look now and
// then at each one would wake the driver for each.
class CMultiTouchAPIHangUpWatch {
public:
    // `heard` runs on the main loop's thread, once for each Watch whose
    // connection hangs up (the watch is over then; Watch again to go on).
    explicit CMultiTouchAPIHangUpWatch(std::function<void()> heard_I);
    ~CMultiTouchAPIHangUpWatch();
    CMultiTouchAPIHangUpWatch(const CMultiTouchAPIHangUpWatch&) = delete;
    CMultiTouchAPIHangUpWatch& operator=(const CMultiTouchAPIHangUpWatch&) = delete;

    // Any thread: watches `fd_I` from now on, in place of what was watched
    // (nothing for -1). The descriptor stays open while it is watched; one
    // closed first may be heard once as hung up, which a look takes for no
    // more than that.
    void Watch(int fd_I);
    // The descriptor watched now, -1 for none (also once it was heard).
    int Watched() const;

private:
    struct SState;
    std::shared_ptr<SState> mState;
};
