#pragma once
// A `flash` run the tool must refuse: its exit code and "Error:" text, no success line, no port
// left open. Shared by the option and input tables of the flash tests.
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace hv::e2e {

using namespace hv::testing;

struct RefusedFlash {
    QStringList args;
    QStringList ports; // HALVORINE_SERIAL_PORTS
    int exitCode;
    QString err; // what standard error starts with
};

inline void expectRefused(ToolRunner &tool, std::initializer_list<RefusedFlash> cases)
{
    for (const RefusedFlash &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = tool.run(c.args, c.ports);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Update completed successfully.")));
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
    }
}

} // namespace hv::e2e
