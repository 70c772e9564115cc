/*
 * Keeps one platform-made clock per process in CSingleInstance; the platform seam's required
 * factory builds it on the first SharedInstance call.
 */
#include "Common/Foundation/TimeStamp.h"

#include "Common/Foundation/SingleInstance.h"

CTimeStamp* CTimeStamp::SharedInstance()
{
    return CSingleInstance<CTimeStamp>::Holder().Get(PlatformSeam::Required());
}

void CTimeStamp::DisposeInstance()
{
    CSingleInstance<CTimeStamp>::Holder().Dispose();
}

double CTimeStamp::CurrentTimeInSeconds()
{
    return SharedInstance()->GetCurrentSystemTime();
}
