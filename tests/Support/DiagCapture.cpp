/*
 * Installs a diagnostics hook that stores each record in a State shared with the capture, and
 * hands records reported after the capture ended to the hook installed before it. Naming an
 * expression adds it to a set; on Clear or at the end, each stored assertion record with an
 * unnamed expression goes on to that earlier hook, and the rest are dropped.
 */
#include "tests/Support/DiagCapture.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace orveltest {

// Shared with the installed hook, which a thread may still be running as
// the capture goes: a record that comes after the end goes straight on.
struct DiagCapture::State {
    std::mutex mutex;
    std::vector<plat::DiagRecord> records;
    std::set<std::string> named;
    plat::DiagHook previous;
    bool ended = false;

    // The assertion lines no name asked for, taken out of the records.
    std::vector<plat::DiagRecord> TakeUnnamedLocked()
    {
        std::vector<plat::DiagRecord> unnamed;
        for (const auto& r : records) {
            // The name set is read only here, so a name also covers a line of that expression
            // caught after it was named.
            if (r.kind == plat::DiagKind::Assertion && named.count(r.expr) == 0) {
                unnamed.push_back(r);
            }
        }
        // Forgetting the names too means a name given before Clear does not cover lines caught
        // after it.
        records.clear();
        named.clear();
        return unnamed;
    }

    void PassOn(const plat::DiagRecord& rec) const
    {
        if (previous) {
            previous(rec);
        } else {
            plat::DeliverByDefault(rec);
        }
    }
};

namespace {

std::string ListOf(const std::vector<std::string>& exprs)
{
    std::string text = "{";
    for (size_t i = 0; i < exprs.size(); ++i) {
        text += (i == 0 ? "" : ", ") + exprs[i];
    }
    return text + "}";
}

} // namespace

DiagCapture::DiagCapture() : mState(std::make_shared<State>())
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // The lock is held while the hook goes in, so a record reported at once waits until the
    // earlier hook is stored; the lambda keeps its own share of State alive while the hook holds
    // it.
    mState->previous = plat::SetDiagHook([state = mState](const plat::DiagRecord& rec) {
        {
            // Only storing is under the lock; passing on runs after it is released.
            std::lock_guard<std::mutex> hold(state->mutex);
            if (!state->ended) {
                state->records.push_back(rec);
                return;
            }
        }
        state->PassOn(rec);
    });
}

DiagCapture::~DiagCapture()
{
    std::vector<plat::DiagRecord> unnamed;
    plat::DiagHook previous;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        previous = mState->previous;
    }
    // The earlier hook goes back before ended is set, so a record reported in between is still
    // stored and checked with the rest.
    plat::SetDiagHook(std::move(previous));
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->ended = true;
        unnamed = mState->TakeUnnamedLocked();
    }
    for (const auto& rec : unnamed) {
        mState->PassOn(rec);
    }
}

std::vector<plat::DiagRecord> DiagCapture::Records() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->records;
}

std::vector<std::string> DiagCapture::Assertions() const
{
    std::vector<std::string> out;
    for (const auto& r : Records()) {
        if (r.kind == plat::DiagKind::Assertion) {
            out.push_back(r.expr);
        }
    }
    return out;
}

std::vector<std::string> DiagCapture::SyslogMessages() const
{
    std::vector<std::string> out;
    for (const auto& r : Records()) {
        if (r.kind == plat::DiagKind::Syslog) {
            out.push_back(r.text);
        }
    }
    return out;
}

bool DiagCapture::HasAssertion(const std::string& expr) const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    const bool caught = std::any_of(mState->records.begin(), mState->records.end(), [&expr](const auto& r) {
        return r.kind == plat::DiagKind::Assertion && r.expr == expr;
    });
    if (caught) {
        // A name that matched nothing is not kept, so it does not cover a line caught later.
        mState->named.insert(expr);
    }
    return caught;
}

::testing::AssertionResult DiagCapture::AssertionsAre(const std::vector<std::string>& exprs) const
{
    // Naming comes first, so on failure the expected lines that were caught are already asked for
    // and only the others go on; caught {"x", "x"} against {"x"} still fails.
    for (const auto& expr : exprs) {
        HasAssertion(expr);
    }
    const std::vector<std::string> caught = Assertions();
    if (caught == exprs) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the assertion lines caught were " << ListOf(caught) << ", not "
                                         << ListOf(exprs);
}

bool DiagCapture::HasSyslog(const std::string& message) const
{
    const auto s = SyslogMessages();
    return std::find(s.begin(), s.end(), message) != s.end();
}

void DiagCapture::Clear()
{
    std::vector<plat::DiagRecord> unnamed;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        unnamed = mState->TakeUnnamedLocked();
    }
    for (const auto& rec : unnamed) {
        mState->PassOn(rec);
    }
}

} // namespace orveltest
