#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace hv::cli {

// Firmware files that several products of a bench need at the same time are fetched once: while
// one product's download of a file is under way, the others wait for it and then take the file
// from the verified cache (their own download call finds it there and checks its digest).
class SharedDownloads : public QObject {
    Q_OBJECT
public:
    using Start = std::function<QCoro::Task<QString>()>;

    // `key` names the file (product, package, name and digest); `start` fetches it through the cache.
    QCoro::Task<QString> fetch(QString key, Start start);

signals:
    void ended(const QString &key);

private:
    QSet<QString> m_underWay;
};

} // namespace hv::cli
