/*
 * Writes the closing count line of a run and picks the reporter, JSON or text, that the caller
 * then owns.
 */
#include "cli/update_reporter.h"

#include "cli/update_json_reporter.h"
#include "cli/update_text_reporter.h"

namespace hv::cli {

QString UpdateReporter::summaryLine(int done, int failed, int aborted, int notReadBack)
{
    QString line = QStringLiteral("%1 succeeded, %2 failed, %3 aborted").arg(done).arg(failed).arg(aborted);
    // A zero count adds nothing; with 2 the line ends ", 2 not read back."
    if (notReadBack > 0)
        line += QStringLiteral(", %1 not read back").arg(notReadBack);
    return line + QLatin1Char('.');
}

std::unique_ptr<UpdateReporter> makeUpdateReporter(bool json)
{
    if (json)
        return std::make_unique<JsonUpdateReporter>();
    return std::make_unique<TextUpdateReporter>();
}

} // namespace hv::cli
