#pragma once

#include "Common/Foundation/OrvGeneric.h"

#include <atomic>
#include <memory>
#include <string>

class CDataFilter;
class CSettingsMap;

// A named tree node with a parent, a notification flag, settings conversion
// and path-based subscription.
class COrvObservable : public COrvGeneric {
public:
    // Only records the parent; the parent adopts the node with AddChild.
    COrvObservable(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~COrvObservable() override;

    std::string GetName() const { return mName; }
    // The name without a copy, for lookups.
    const std::string& Name() const { return mName; }
    // The parent's path, "/", then the own name; the name alone for a root.
    std::string GetPath() const;

    bool NotifyOn() const { return mNotify; }
    void SetNotifyState(bool notify_I) { mNotify = notify_I; }

    COrvObservable* GetParent() const { return mParent; }
    void SetParent(COrvObservable* parent_I) { mParent = parent_I; }

    // Set once when the driver quits and never cleared by the driver; from
    // then on nothing subscribes and value nodes stay silent.
    static bool GetQuitInProcess() { return sQuitInProcess.load(std::memory_order_acquire); }
    static void SetQuitInProcess(bool quit_I) { sQuitInProcess.store(quit_I, std::memory_order_release); }

    virtual bool Modified() const { return false; }
    // The node as a stage of a filter chain, or null: the frame path asks
    // this of every stage on every frame, where a dynamic_cast costs.
    virtual CDataFilter* AsStage() { return nullptr; }
    virtual std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const = 0;
    virtual void FromSettings(std::shared_ptr<CSettingsMap> map_I) = 0;
    virtual void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) = 0;
    virtual bool Subscribe(OrvCallback callback_I, COrvGeneric* obj_I, const std::string& path_I) = 0;
    virtual bool Unsubscribe(COrvGeneric* obj_I, const std::string& path_I) = 0;
    virtual COrvObservable* RequestDataX(const std::string& path_I) = 0;
    virtual void SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I) = 0;

private:
    const std::string mName;
    bool mNotify = false;
    COrvObservable* mParent;

    // Read by value nodes on any thread, hence atomic.
    static std::atomic<bool> sQuitInProcess;
};
