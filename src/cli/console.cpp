#include "cli/console.h"

#include <cstdio>

namespace hv::cli {

namespace {
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void printOut(const QString &line)
{
    write(stdout, line + QLatin1Char('\n'));
}

void printErr(const QString &line)
{
    write(stderr, line + QLatin1Char('\n'));
}

void printLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    write(stdout, text);
}

void writeOut(const QString &text)
{
    write(stdout, text);
}

} // namespace hv::cli
