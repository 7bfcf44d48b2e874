#pragma once

#include <QString>
#include <QStringList>

namespace hv::cli {

// Console output of the commands. Everything goes through services::ConsoleOutput, unbuffered
// (as does the logging service's console echo), so stdout and stderr lines keep the order they
// were made in and none runs into the flash progress line.

// The line and "\n" to standard output, flushed.
void printOut(const QString &line);
// The line and "\n" to standard error, flushed.
void printErr(const QString &line);
// Each line and "\n" to standard output, flushed: help texts and other fixed blocks.
void printLines(const QStringList &lines);
// The text as it is (no line break) to standard output, flushed.
void writeOut(const QString &text);

} // namespace hv::cli
