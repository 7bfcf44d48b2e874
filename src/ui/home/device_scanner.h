#pragma once

#include "sapi/com_scanner.h"
#include "sapi/product_grouping.h"

#include <QCoroTask>
#include <QList>

namespace hv::ui {

// What the scanning dialog asks of the serial side: probe every port, then group the answers
// into products. The real one runs the COM scanner; tests script the answers.
class DeviceScanner {
public:
    virtual ~DeviceScanner() = default;
    virtual QCoro::Task<QList<sapi::ScanResult>> scanAllPorts() = 0;
    virtual QList<sapi::ProductCandidate> groupIntoProducts(const QList<sapi::ScanResult> &results) = 0;
};

// The scanner over the machine's serial ports.
class SerialDeviceScanner : public DeviceScanner {
public:
    QCoro::Task<QList<sapi::ScanResult>> scanAllPorts() override { return sapi::scanAllPorts(); }
    QList<sapi::ProductCandidate> groupIntoProducts(const QList<sapi::ScanResult> &results) override
    {
        return sapi::groupIntoProducts(results);
    }
};

} // namespace hv::ui
