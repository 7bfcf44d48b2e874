/*
 * Runs a request client, and the typed message channel on top of it, against a fake port whose
 * answers, write failures and link breaks the tests control. A request is queued and written as
 * soon as it is called; frames delivered by the port are then matched to the waiting requests by
 * id and filter, and runAsync turns the event loop until a task ends. Tests can therefore queue
 * several requests first, deliver frames next and collect the results last. Most results are
 * compared as text, so answers and errors are checked in the same way.
 */
#include "sapi/basecam_messages.h"
#include "sapi/firmware_version_report.h"
#include "sapi/sapi_client.h"
#include "sapi/sapi_errors.h"
#include "sapi/sapi_message_channel.h"
#include "sapi/sapi_messages.h"
#include "sapi_test_support.h"
#include "support/async_test_support.h"
#include "support/fake_byte_port.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace hv::sapi;
using namespace std::chrono_literals;
using hv::testing::FakeBytePort;
using hv::testing::frameOf;
using hv::testing::runAsync;

namespace {

class SapiClientTest : public ::testing::Test {
protected:
    void SetUp() override { hv::testing::ensureCoreApplication(); }

    // Outcome of a request as text: the answer's payload in hex, or the error text.
    static QCoro::Task<QString> outcome(QCoro::Task<SapiPacket> request)
    {
        // Turning an exception into text here lets a test hold several requests at once and
        // collect their failures later, in any order, without a try block for each.
        try {
            const SapiPacket packet = co_await std::move(request);
            co_return QString::fromLatin1(packet.payload.toHex());
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
    }

    // Sends command 6 with one zero byte and waits for id 7, with no error id. An empty filter
    // accepts any packet of that id.
    QCoro::Task<SapiPacket> waitFor7(SapiPacketFilter filter = {}, std::chrono::milliseconds timeout = 5s)
    {
        return client.sendAndWait(6, QByteArray(1, 0), 7, std::nullopt, std::move(filter), timeout);
    }

    static SapiPacketFilter firstByteIs(char value)
    {
        // The empty check must come first, as a packet may have no payload to index.
        return [value](const SapiPacket &p) { return !p.payload.isEmpty() && p.payload[0] == value; };
    }

    // The client keeps a pointer to the port, so the port is declared first: it is built before
    // the client and destroyed after it.
    FakeBytePort port;
    SapiClient client{&port};
};

// Requests of the same id are served oldest first, and a request whose filter rejects a packet
// keeps its place at the front for the next one.
TEST_F(SapiClientTest, MatchesOldestFirstAndFiltersKeepTheirPlace)
{
    // Packet 01 is refused by the filter and goes to the second request, 02 then goes to the
    // first, and 03 is left for the third. Had the refusal moved the filtered request to the back,
    // the newest one would have taken 02.
    auto filtered = outcome(waitFor7(firstByteIs(2)));
    auto older = outcome(waitFor7());
    auto newer = outcome(waitFor7());
    ASSERT_EQ(client.pendingCount(), 3);
    port.deliver(frameOf(7, QByteArray(1, 1)) + frameOf(7, QByteArray(1, 2)));
    port.deliver(frameOf(7, QByteArray(1, 3)));
    EXPECT_EQ(runAsync(std::move(older), 2s), "01");
    EXPECT_EQ(runAsync(std::move(filtered), 2s), "02");
    EXPECT_EQ(runAsync(std::move(newer), 2s), "03");
    EXPECT_EQ(client.pendingCount(), 0);
}

TEST_F(SapiClientTest, SendsTheEncodedFrameAndCatchesAnImmediateAnswer)
{
    // The answer arrives inside the write call, before it returns. It is caught only if the
    // request is already queued when the frame is written. 25 is 0x19 in the hex result.
    port.onWrite = [this](const QByteArray &) { port.deliver(frameOf(7, QByteArray(1, 25))); };
    EXPECT_EQ(runAsync(outcome(waitFor7()), 2s), "19");
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].toHex(), "24060107001eca");
}

TEST_F(SapiClientTest, TimesOutWithItsMessageAndIgnoresTheLateAnswer)
{
    hv::testing::LogCapture logs;
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        const SapiPacket p = runAsync(waitFor7({}, 100ms), 3s);
        FAIL() << "no time-out; got " << p.text().toStdString();
    } catch (const SapiTimeoutError &e) {
        EXPECT_STREQ(e.what(), "Request 0x6 (expecting 0x7) timed out");
        EXPECT_EQ(e.timeout(), 100ms);
    }
    // A little less than 100 ms is accepted because a timer may fire slightly early, as Qt's
    // coarse timers do by up to 5 percent.
    EXPECT_GE(stopwatch.elapsed(), 95);
    EXPECT_TRUE(logs.lines("SapiClient").contains("WARNING SapiClient: Timeout waiting for Cmd=0x7 (Req Cmd=0x6)"));

    port.deliver(frameOf(7, QByteArray(1, 9))); // late: nobody waits any more
    EXPECT_EQ(client.pendingCount(), 0);
    // The late 09 must not be kept for whoever asks next: this new request gets 0a, which is
    // delivered only after it has begun to wait.
    port.deliverLater(frameOf(7, QByteArray(1, 10)), 20);
    EXPECT_EQ(runAsync(outcome(waitFor7()), 2s), "0a");
}

TEST_F(SapiClientTest, CloseFailsEveryPendingRequestAndLaterOnes)
{
    auto first = outcome(waitFor7());
    // This request waits for another id, so closing has to clear the whole queue and not just the
    // requests for 7.
    auto second = outcome(client.sendAndWait(9, QByteArray(1, 0), 10, std::nullopt, {}, 5s));
    client.close();
    EXPECT_EQ(runAsync(std::move(first), 1s), "Client closed");
    EXPECT_EQ(runAsync(std::move(second), 1s), "Client closed");
    EXPECT_EQ(runAsync(outcome(waitFor7()), 1s), "Client closed");
    port.deliver(frameOf(7, QByteArray(1, 1))); // after close nothing is matched or crashes
    EXPECT_TRUE(port.isOpen()) << "the client must leave closing the port to its owner";
}

TEST_F(SapiClientTest, DamagedFrameFailsTheOldestRequestForItsIdAtOnce)
{
    // The time-outs of 10 s are far longer than the 2 s given to runAsync, so the test passes only
    // if the damaged frame itself ends the request.
    auto oldest = outcome(waitFor7({}, 10s));
    auto next = outcome(waitFor7({}, 10s));
    QByteArray damaged = frameOf(7, QByteArray(1, 1));
    // Only the CRC is damaged, so the id in the header can still be read and tells which request
    // to fail. The error uses up one request, and the good frame behind it answers the next.
    std::swap(damaged[5], damaged[6]);
    port.deliver(damaged + frameOf(7, QByteArray(1, 2)));
    EXPECT_EQ(runAsync(std::move(oldest), 2s), "SapiCrcException: Packet CRC mismatch (Cmd: 0x7)");
    EXPECT_EQ(runAsync(std::move(next), 2s), "02");
}

TEST_F(SapiClientTest, BrokenLinkFailsWaitingRequestsWithoutWaitingForTheirTimeOut)
{
    auto pending = outcome(waitFor7({}, 10s));
    port.breakLink(QStringLiteral("device unplugged"));
    EXPECT_EQ(runAsync(std::move(pending), 2s), "device unplugged");
    // A request made after the break fails with the same reason instead of waiting for an answer
    // that cannot come.
    EXPECT_EQ(runAsync(outcome(waitFor7({}, 10s)), 2s), "device unplugged");
}

TEST_F(SapiClientTest, WriteFailureIsLoggedAndRethrown)
{
    hv::testing::LogCapture logs;
    port.failWrites = true;
    try {
        // The plain send has no task to carry an error, so the failure reaches the caller directly
        // as an exception, besides being logged.
        client.send(11, QByteArray(1, 0));
        FAIL() << "write failure swallowed";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "Qt SerialPort write failed: fake write refused");
    }
    EXPECT_TRUE(logs.lines("SapiClient").contains(
        "WARNING SapiClient: Failed to write packet to output sink: Exception: Qt SerialPort write failed: fake write refused"));
}

// A request whose write failed is gone at once: the next answer with its id belongs to the
// request made after it, not to the one that never reached the module.
TEST_F(SapiClientTest, AFailedWriteLeavesNothingQueuedAndTheNextRequestGetsItsAnswer)
{
    port.failWrites = true;
    EXPECT_THROW(runAsync(waitFor7({}, 10s), 1s), hv::Error);
    EXPECT_EQ(client.pendingCount(), 0);
    port.failWrites = false;
    auto fresh = outcome(waitFor7({}, 10s));
    port.deliver(frameOf(7, QByteArray(1, 42)));
    EXPECT_EQ(runAsync(std::move(fresh), 2s), "2a");
    EXPECT_EQ(client.pendingCount(), 0);
}

TEST_F(SapiClientTest, LogsRequestsInTheDocumentedForm)
{
    hv::testing::LogCapture logs;
    auto request = outcome(client.sendAndWait(0x56, {}, 0x56, 0xff, basecamFilter(0x56), 1500ms));
    // The log line is written when the request is made, so closing now loses nothing and spares
    // the test the 1500 ms wait.
    client.close();
    runAsync(std::move(request), 1s);
    EXPECT_TRUE(logs.lines("SapiClient").contains(
        "FINE SapiClient: Sending request: Cmd=0x56, Waiting for response Cmd=0x56 or Error=0xff, with filter, Timeout=1500ms"))
        << logs.lines().join('\n').toStdString();
}

class SapiMessageChannelTest : public SapiClientTest {
protected:
    // The base fixture's client is built before the channel and outlives it, so the pointer stays
    // valid.
    SapiMessageChannel channel{&client};

    template <class T>
    static QCoro::Task<QString> typedOutcome(QCoro::Task<std::shared_ptr<const T>> request)
    {
        try {
            const auto message = co_await std::move(request);
            co_return message->text();
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
    }
};

TEST_F(SapiMessageChannelTest, UnregisteredResponseTypeFailsBeforeAnythingIsSent)
{
    // Both the call and the wait are inside the try block, so it does not matter whether the error
    // is thrown at once or carried by the task.
    try {
        auto request = channel.request<FirmwareVersionReport>(FirmwareVersionRequest(), 1s);
        runAsync(std::move(request), 1s);
        FAIL() << "request without a decoder went out";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "Cannot infer expected response ID for type FirmwareVersionReport. Did you forget to "
                            "register a decoder?");
    }
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(SapiMessageChannelTest, TypedRequestsAndTheirFailures)
{
    registerSapiDecoders(channel);
    struct Case {
        const char *what;
        QByteArray answer;
        const char *expected;
    } cases[] = {
        {"identify answer", frameOf(7, QByteArray(1, 2)), "IdentifyResponse(projectId: 2)"},
        {"undecodable answer", frameOf(7, {}),
         "SapiDecodingException: Failed to decode command 0x7. Cause: Identify response without a project id"},
        {"error response", frameOf(4, QByteArray::fromHex("0005")),
         "SapiErrorResponseException: Received error response: DownloadResponse(DlStatus.invalidTarget)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is scheduled before the request exists, but it can arrive only when runAsync
        // turns the event loop, and by then the request is waiting. The 4 passed below makes a
        // packet of id 4 end the request as an error.
        port.deliverLater(c.answer, 5);
        EXPECT_EQ(runAsync(typedOutcome(channel.request<IdentifyResponse>(IdentifyRequest(), 2s, 4)), 2s), c.expected);
    }
}

TEST_F(SapiMessageChannelTest, BasecamConfirmForAnotherCommandDoesNotAnswer)
{
    registerBasecamDecoders(channel);
    // The first confirm names command 0x51 while the request is for 0x4e, so the filter passes
    // over it. The error for 0x4e comes next and ends the request, and the matching confirm after
    // it is too late to change the result.
    port.deliverLater(frameOf(BasecamCommand::confirm, QByteArray::fromHex("51")), 5);
    port.deliverLater(frameOf(BasecamCommand::error, QByteArray::fromHex("4e0003")), 10);
    port.deliverLater(frameOf(BasecamCommand::confirm, QByteArray::fromHex("4e")), 15);
    auto confirm = channel.request<BasecamConfirm>(BasecamRequest(BasecamCommand::canFlashStart), 2s,
                                                   BasecamCommand::error, basecamFilter(BasecamCommand::canFlashStart));
    EXPECT_EQ(runAsync(typedOutcome(std::move(confirm)), 2s),
              "SapiErrorResponseException: Received error response: BasecamError(cmdId: 0x4e, data: 03)");
}

TEST_F(SapiMessageChannelTest, UnawaitedPacketsStillReachTheMessageStream)
{
    registerSapiDecoders(channel);
    QStringList seen;
    QObject::connect(&channel, &SapiMessageChannel::messageReceived,
                     [&](const SapiMessagePtr &message) { seen << message->text(); });
    QObject::connect(&channel, &SapiMessageChannel::messageError,
                     [&](std::exception_ptr error) { seen << hv::testing::errorTextOf(error); });
    // Nobody has asked for these packets. The first is decoded and the last reports a decoding
    // error, while id 0x30 has no decoder and shows up in neither signal. The list is checked
    // without running the event loop, so the signals must fire during delivery.
    port.deliver(frameOf(4, QByteArray::fromHex("0001")) + frameOf(0x30, QByteArray(3, 0)) + frameOf(7, {}));
    EXPECT_EQ(seen, (QStringList{"DownloadResponse(DlStatus.sectorCplt)",
                                 "SapiDecodingException: Failed to decode command 0x7. Cause: Identify response without a project id"}));
}

} // namespace
