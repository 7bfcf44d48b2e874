#pragma once

// A release mirror served over real HTTPS on 127.0.0.1 with a trusted test CA, a private cache
// folder, and the log records of the run, for the in-process release tests.

#include "releases/s3_release_repository.h"
#include "support/release_mirror.h"
#include "support/async_test_support.h"
#include "services/ca_certificates.h"
#include "support/https_test_server.h"
#include "services/logging_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::testing {

class ReleaseServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureCoreApplication();
        ASSERT_GT(server.port(), 0);
        static bool trusted = false;
        if (!trusted) {
            ASSERT_EQ(services::installExtraCaCertificates(server.caFile()), 1);
            trusted = true;
        } else {
            services::installExtraCaCertificates(server.caFile());
        }
        m_firstRecord = services::LoggingService::instance().records().size();
    }

    QUrl httpsRoot() const { return QUrl(server.url() + QStringLiteral("firmware/")); }
    QUrl fileRoot() const { return QUrl(mirror.fileUrl() + QStringLiteral("firmware/")); }
    QString cacheRoot() const { return cache.path() + QStringLiteral("/fw_cache"); }

    releases::S3ReleaseRepository repository(std::chrono::milliseconds stall = std::chrono::seconds(30)) const
    {
        return releases::S3ReleaseRepository(httpsRoot(), cacheRoot(), stall);
    }

    // "[LEVEL] logger: message" of every record logged since the test began.
    QStringList logLines() const
    {
        QStringList lines;
        const auto &records = services::LoggingService::instance().records();
        for (std::size_t i = m_firstRecord; i < records.size(); ++i)
            lines << QStringLiteral("[%1] %2: %3").arg(int(records[i].level)).arg(records[i].logger, records[i].message);
        return lines;
    }

    ReleaseMirror mirror;
    HttpsTestServer server{mirror.root()};
    QTemporaryDir cache;

private:
    std::size_t m_firstRecord = 0;
};

} // namespace hv::testing
