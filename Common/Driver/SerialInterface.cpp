/*
 * Forwards writes and reads to a platform serial stream only while opened. Opening succeeds only
 * with a stream present and only for the path fixed in the identity, which also answers the
 * descriptive queries.
 */
#include "Common/Driver/SerialInterface.h"

#include "Platform/SerialStream.h"

#include <utility>

CSerialInterface::CSerialInterface(std::shared_ptr<plat::SerialStream> stream_I, SIdentity identity_I)
    : mStream(std::move(stream_I)), mIdentity(std::move(identity_I))
{
}

CSerialInterface::~CSerialInterface() = default;

bool CSerialInterface::OpenDevice(const std::string& path_I)
{
    mOpened = mStream != nullptr && path_I == mIdentity.path;
    return mOpened;
}

void CSerialInterface::Write(const std::vector<uint8_t>& buffer_I)
{
    if (mOpened) {
        mStream->Write(buffer_I);
    }
}

std::vector<uint8_t> CSerialInterface::RequestRead(unsigned short count_I)
{
    if (!mOpened) {
        return {};
    }
    return mStream->Read(count_I);
}
