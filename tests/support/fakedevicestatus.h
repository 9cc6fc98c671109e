#pragma once

#include "outputs/tcpdataserver.h"

#include <QList>

#include <functional>

namespace kelvora::test {

// The network as the data server sees it, set by the test.
struct FakeDeviceStatus : TcpDeviceStatus
{
    bool connected = true;
    QList<qint64> addresses;
    // Last data of a device; none set: 0 (no data).
    std::function<qint64(int position)> lastData;

    bool controllerConnected() const override { return connected; }
    int deviceCount() const override { return static_cast<int>(addresses.size()); }
    qint64 deviceLongAddress(int position) const override { return addresses.value(position); }
    qint64 deviceLastDataMSecs(int position) const override { return lastData ? lastData(position) : 0; }
};

} // namespace kelvora::test
