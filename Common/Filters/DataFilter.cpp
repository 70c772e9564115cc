/*
 * Builds the relative paths stages use to reach values above or beside them in the node tree, and
 * withdraws subscriptions down a tree of nested stages.
 */
#include "Common/Filters/DataFilter.h"

namespace {

// The stage sits in the device's FilterList, so "this/../" is the list and "this/../../" is the
// device. DevicePath("Enabled") gives "this/../../Enabled", and SiblingPath("TapModeFilter",
// "TapMode") gives "this/../TapModeFilter/TapMode".
const char* const kDevicePrefix = "this/../../";
const char* const kManagerPrefix = "this/../../../../";
const char* const kSiblingPrefix = "this/../";

} // namespace

CDataFilter::CDataFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvContainer(parent_I, std::move(name_I), id_I), mSubscriptions(*this)
{
}

CDataFilter::CDataFilter(COrvObservable* parent_I, const SStageIdentity& identity_I)
    : CDataFilter(parent_I, identity_I.name, identity_I.id)
{
}

CDataFilter::~CDataFilter()
{
    WithdrawSubscriptions();
}

void CDataFilter::WithdrawSubscriptions()
{
    mSubscriptions.RemoveAll();
    // Recursion covers stages nested inside this one; children that are not stages are skipped.
    for (int i = 0; i < GetChildCount(); ++i) {
        if (COrvObservable* child = GetChildX(static_cast<unsigned>(i))) {
            if (CDataFilter* stage = child->AsStage()) {
                stage->WithdrawSubscriptions();
            }
        }
    }
}

bool CDataFilter::ProcessData(TouchData&)
{
    return true;
}

std::string CDataFilter::DevicePath(const std::string& valueName_I)
{
    return kDevicePrefix + valueName_I;
}

std::string CDataFilter::ManagerPath(const std::string& valueName_I)
{
    return kManagerPrefix + valueName_I;
}

std::string CDataFilter::SiblingPath(const std::string& stageName_I, const std::string& valueName_I)
{
    return kSiblingPrefix + stageName_I + "/" + valueName_I;
}
