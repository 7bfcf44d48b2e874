#pragma once

#include "registry/product_registration.h"
#include "sapi/bench_products.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace hv::cli {

// The product a user named on the command line (--product, a server reference): its key in any
// case ("VLT" is "vlt").
std::optional<registry::HalvorineProduct> productForOption(const QString &key);

// "unknown product \"{key}\". Known products: vrn_controller, voran, vlt." (no "Error: ").
QString unknownProductText(const QString &key);

// One product the user may choose among several connected, with the command line that updates it.
struct ProductChoice {
    sapi::ProductCandidate candidate;
    QString command;
};

// The choices among complete products (`options`: every complete product the ports found could
// make). A product that is the only one of its kind among them is chosen with `--product KEY`;
// one that is not, with `-p` and its ports (or the folder of links that holds exactly its ports
// among `listed`). `arguments`: the command and its options as the user gave them (without the
// program), to which the choice is added in place of the user's own --product (and, for a choice by
// ports, the user's -p).
QList<ProductChoice> productChoices(const QList<sapi::ProductCandidate> &options, const QStringList &arguments,
                                    const QList<sapi::ScanResult> &listed);

// Two lines per choice: "  VORAN Gimbal: GCU_ID on /dev/pts/3, BC_MCU_ID on /dev/pts/4" and
// "    {command}"; then, when `leftOut` choices were not shown, a line that says so.
QStringList choiceLines(const QList<ProductChoice> &choices, int leftOut = 0);

// The arguments without the options named (long names; "-p" for port), in any of their forms
// ("--port X", "--port=X", "-p X", "-pX").
QStringList argumentsWithout(const QStringList &arguments, const QStringList &longNames);

// The program and the words as one line to paste into this platform's shell: a word that the
// shell would read otherwise is quoted, a control character written as an escape.
QString commandLine(const QStringList &words);

} // namespace hv::cli
