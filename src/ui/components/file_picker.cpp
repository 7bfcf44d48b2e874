/*
 * Turns a dialog's answer into the result of a coroutine. pickFile() publishes the title and
 * filters, raises the asking flag and waits for answered(); picked() or cancelled() lowers the
 * flag and emits that signal with the current request number.
 */
#include "ui/components/file_picker.h"

#include "services/next_emission.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace hv::ui {

QCoro::Task<std::optional<QString>> QmlFilePicker::pickFile(QString title, QStringList extensions)
{
    // Must come before the increment: cancelled() answers with the current number, so request 3
    // gets its empty answer before this one becomes 4.
    if (m_asking)
        cancelled();
    const quint64 request = ++m_request;
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    m_patterns = patterns;
    m_title = title;
    m_nameFilters = {QStringLiteral("%1 (%2)").arg(extensions.join(QStringLiteral(", ")), patterns.join(QLatin1Char(' ')))};
    m_asking = true;
    emit askingChanged();
    QPointer<QmlFilePicker> self(this);
    QString path;
    while (true) {
        // A newer request may be waiting too: each is resumed from the event loop with its own copy.
        const auto answer = co_await services::nextEmission(this, &QmlFilePicker::answered);
        // The picker may have been destroyed during the wait, so no member is touched before this
        // check.
        if (!self)
            co_return std::nullopt;
        if (std::get<0>(answer) == request) {
            path = std::get<1>(answer);
            break;
        }
    }
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QString QmlFilePicker::startFolder() const
{
    return m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder;
}

void QmlFilePicker::picked(const QUrl &url)
{
    if (!m_asking)
        return;
    // Set before askingChanged(), which is also the notify signal of startFolder.
    if (url.isLocalFile())
        m_lastFolder = QFileInfo(url.toLocalFile()).absolutePath();
    m_asking = false;
    emit askingChanged();
    emit answered(m_request, url.isLocalFile() ? url.toLocalFile() : QString());
}

void QmlFilePicker::cancelled()
{
    if (!m_asking)
        return;
    m_asking = false;
    emit askingChanged();
    emit answered(m_request, QString());
}

} // namespace hv::ui
