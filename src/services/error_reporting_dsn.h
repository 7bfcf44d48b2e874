#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace hv::services {

// The address of the error-tracking service: "https://<public key>@<host>[:port][/path]/<project id>".
struct ErrorReportingDsn {
    QString publicKey;
    QString projectId;
    QUrl envelopeUrl; // https://<host>[:port][/path]/api/<project id>/envelope/
    QString text;     // the DSN as given

    // None when the text is not such an address.
    static std::optional<ErrorReportingDsn> parse(const QString &text);
};

} // namespace hv::services
