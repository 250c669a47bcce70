// RmiDriver and its runner against a loopback peer: the connect exchange, numbering, the window,
// matching, controller notices, line handling, and every way a connection can end.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.hpp"
#include "rmi/driver.hpp"
#include "test_support.hpp"

namespace corvane::rmi {
namespace {

using platform::Duration;
using platform::IpAddr;
using platform::SocketAddr;
using platform::TcpListener;
using platform::TcpStream;

// A controller on 127.0.x.y: the connect listener on 16001 and the packet listener. The test sends the
// replies itself; the peer only records the lines it reads.
class Peer {
public:
    // `reading` false: the packet connection is not read until resume_reading().
    explicit Peer(std::vector<std::string> connect_reply = {}, bool reading = true) : paused_(!reading) {
        std::random_device rd;
        for (int attempt = 0; attempt < 50 && !connect_.is_open(); ++attempt) {
            ip_ = IpAddr::v4(127, 0, static_cast<uint8_t>(10 + rd() % 200), static_cast<uint8_t>(2 + rd() % 250));
            if (auto l = TcpListener::bind(SocketAddr(ip_, kRmiConnectPort))) connect_ = std::move(*l);
        }
        // Port 0 lets the system pick a free port. It must be read back before the default reply
        // is built, since that reply tells the driver where to open the packet connection.
        packet_ = TcpListener::bind(SocketAddr(ip_, 0)).value();
        port_ = packet_.local_addr()->port();
        if (connect_reply.empty())
            connect_reply = {"{\"Communication\":\"FRC_Connect\",\"ErrorID\":0,\"PortNumber\":" + std::to_string(port_) +
                             ",\"MajorVersion\":9,\"MinorVersion\":3}\r\n"};
        // Started last, when both listeners and port_ are set, because serve() uses them from the
        // new thread without a lock.
        thread_ = std::thread([this, reply = std::move(connect_reply)] { serve(reply); });
    }
    // The order matters: stop_ first, so the loops in serve() end once they wake, then the
    // shutdowns, which wake a thread blocked in accept or read. Joining without them could hang
    // when a test never opened one of the connections.
    ~Peer() {
        stop_ = true;
        close();
        ::shutdown(packet_.fd(), SHUT_RDWR);
        ::shutdown(connect_.fd(), SHUT_RDWR);
        thread_.join();
    }

    // The 1500 ms timeout is shorter than the 3 seconds wait() allows, so a driver timeout shows
    // up as its own error before the test gives up.
    RmiDriverConfig config(uint8_t buffer_cnt = 8) const {
        RmiDriverConfig c;
        c.address = ip_;
        c.buffer_cnt = buffer_cnt;
        c.timeout = Duration::from_millis(1500);
        return c;
    }
    uint16_t port() const { return port_; }

    // Waits for `n` lines in all (at most testing::kWaitBound); the caller checks how many came.
    std::vector<std::string> lines(std::size_t n) {
        (void)testing::wait_until([&] { return line_count() >= n; }, testing::kWaitBound, kPoll);
        // Returns a copy made under the lock, as the serve thread may still be appending.
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::size_t line_count() {
        std::lock_guard lock(mu_);
        return lines_.size();
    }
    // Bytes go out exactly as given, so a test can send part of a line or several at once; the
    // caller supplies the CR LF. The wait is needed because connect() may return in the test
    // before serve() has accepted the packet connection.
    void send(const std::string& bytes) {
        if (!testing::wait_until([&] { return ready_.load(); }, testing::kWaitBound, kPoll)) {
            ADD_FAILURE() << "the driver did not open the packet connection";
            return;
        }
        (void)stream_.write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    void close() {
        // A shutdown, not a close: the serve thread may be blocked reading this descriptor, and it
        // has to stay valid until that read returns. Before the packet connection exists this does
        // nothing.
        if (ready_) ::shutdown(stream_.fd(), SHUT_RDWR);
    }
    void resume_reading() { paused_ = false; }
    // Bytes the driver has written that the peer has not read yet (0 before the packet connection).
    std::size_t unread_bytes() const {
        // FIONREAD reports what waits in the receive buffer. A failed call sets n back to 0, so a
        // test polling for more than 0 keeps waiting.
        int n = 0;
        if (ready_ && ::ioctl(stream_.fd(), FIONREAD, &n) != 0) n = 0;
        return static_cast<std::size_t>(n);
    }
    // Every byte read on the packet connection, CR LF included; waits for `n` bytes or the close (at most
    // testing::kWaitBound).
    std::string bytes(std::size_t n) {
        (void)testing::wait_until([&] {
            std::lock_guard lock(mu_);
            // The close ends the wait too, because a line that was cut short never reaches n
            // bytes.
            return received_.size() >= n || closed_;
        }, testing::kWaitBound, kPoll);
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    static constexpr std::chrono::milliseconds kPoll{10};

    // Runs on the peer's thread and takes one connection on each listener, in the order the driver
    // opens them: first the connect exchange, then the packet connection, which it reads until it
    // closes.
    void serve(const std::vector<std::string>& reply) {
        auto c = connect_.accept();
        if (!c) return;
        std::vector<uint8_t> buf(4096);
        (void)c->first.read(buf);
        // Each piece is its own write followed by a pause of 30 ms, so the driver is likely to see
        // a split reply in separate reads.
        for (std::string piece : reply) {
            // Ends the connect exchange with no answer. The thread then goes on to the packet
            // accept and stays there until the destructor shuts that listener down.
            if (piece == "<close>") {
                c->first.close();
                break;
            }
            // The port is chosen at run time, so a case table can only hold a marker for it.
            if (auto at = piece.find("$P"); at != std::string::npos) piece.replace(at, 2, std::to_string(port_));
            (void)c->first.write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        auto p = packet_.accept();
        if (!p) return;
        // The stream is moved into place before ready_ is set. Other threads touch stream_ only
        // after they see ready_ true, and that order is what makes the move visible to them
        // without a lock.
        stream_ = std::move(p->first);
        ready_ = true;
        while (paused_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Holds the bytes not yet cut into lines, including the start of a line whose end comes
        // with a later read. It belongs to this thread alone and needs no lock.
        std::string acc;
        while (!stop_) {
            auto r = stream_.read(buf);
            // An error and an end of stream are treated alike: both set closed_, which releases a
            // test waiting in bytes().
            if (!r || *r == 0) {
                closed_ = true;
                return;
            }
            acc.append(reinterpret_cast<const char*>(buf.data()), *r);
            {
                std::lock_guard lock(mu_);
                // A separate copy of the raw stream, because acc loses each line as it is cut off;
                // a line that never got its CR LF can be seen only here.
                received_.append(reinterpret_cast<const char*>(buf.data()), *r);
            }
            // One read can bring several lines. Each is stored without its CR LF, and the e + 2
            // removes both characters from acc.
            for (std::size_t e; (e = acc.find("\r\n")) != std::string::npos; acc.erase(0, e + 2)) {
                std::lock_guard lock(mu_);
                lines_.push_back(acc.substr(0, e));
            }
        }
    }

    IpAddr ip_;
    TcpListener connect_, packet_;
    uint16_t port_ = 0;
    // Written once by the serve thread and shared after that: serve() reads from it while a test
    // thread writes to it or shuts it down.
    TcpStream stream_;
    std::atomic<bool> ready_{false}, stop_{false}, paused_{false}, closed_{false};
    std::thread thread_;
    // Guards lines_ and received_, which the serve thread fills while the tests read them.
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::string received_;
};

// The 0 is not what goes on the wire: all instructions are built with it, and the tests see them
// numbered 1, 2, 3 by the driver.
SendPacket wait_time(float t) { return SendPacket{Instruction{FrcWaitTime{0, t}}}; }
SendPacket reset() { return SendPacket{Command{FrcReset{}}}; }

// Used for any pending wait, with the SequenceID picking which; a nonzero error makes it a
// refusal. Its CR LF is included, so replies can be joined into one send.
std::string instr_reply(uint32_t seq, uint32_t error = 0) {
    return "{\"Instruction\":\"FRC_WaitTime\",\"ErrorID\":" + std::to_string(error) + ",\"SequenceID\":" +
           std::to_string(seq) + "}\r\n";
}
const std::string kResetReply = "{\"Command\":\"FRC_Reset\",\"ErrorID\":0}\r\n";

// A successful result gives a fixed text, so a test that expects an error prints both texts when
// it fails instead of reading an error that is not there.
std::string error_text(const Result<ResponsePacket, RmiError>& r) { return r ? "<response>" : r.error().to_string(); }
// Twice the driver's usual timeout, so a handle that is never completed fails the test instead of
// blocking it.
Result<ResponsePacket, RmiError> wait(const RmiHandleCore& c) { return wait_rmi_slot(c, Duration::from_secs(3)); }

TEST(RmiDriver, ConnectNumbersInstructionsAndMatchesACommandBetweenHeldInstructions) {
    Peer peer;
    RmiDriver d(peer.config());
    EXPECT_FALSE(d.is_connected());
    // Before connect() there is no runner to take a packet, so submit fails at once and hands out
    // no handle.
    EXPECT_EQ(error_text(Result<ResponsePacket, RmiError>(Err{d.submit(reset()).error()})),
              "Controller appears to be disconnected");
    auto c = d.connect(std::nullopt);
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->port_number, peer.port());
    EXPECT_EQ(d.version(), (std::pair<uint8_t, uint8_t>{9, 3}));
    EXPECT_TRUE(d.is_connected());
    // A second connect is refused and must leave the first connection working, which the rest of
    // the test depends on.
    EXPECT_EQ(d.connect(std::nullopt).error().to_string(), "Rmi packet structure error: Driver already started");

    // The order of these submits is the point: one instruction before the command, two after it.
    auto i1 = d.submit(wait_time(1));
    auto cmd = d.submit(reset());
    auto i2 = d.submit(wait_time(2));
    auto i3 = d.submit(wait_time(3));
    ASSERT_TRUE(i1 && cmd && i2 && i3);
    // The command goes at once, the instruction submitted before it too; those submitted after it wait
    // for its answer.
    auto first = peer.lines(2);
    ASSERT_EQ(first.size(), 2u);
    // The two lines may arrive in either order. Sorting puts the command first, since "Command"
    // comes before "Instruction" in text order.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first[0], "{\"Command\":\"FRC_Reset\"}");
    EXPECT_NE(first[1].find("\"SequenceID\":1"), std::string::npos) << first[1];
    // Nothing signals that a line is being held back, so the test waits 100 ms and checks that the
    // count has not moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.line_count(), 2u);
    peer.send(kResetReply);
    auto rc = wait(*cmd);
    ASSERT_TRUE(rc) << rc.error().to_string();
    EXPECT_EQ(packet_name(*rc), "FRC_Reset");
    auto lines = peer.lines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("\"SequenceID\":2"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"SequenceID\":3"), std::string::npos) << lines[3];

    // The controller answers the instructions out of order.
    peer.send(instr_reply(3) + instr_reply(1, 2556930) + instr_reply(2));
    // Waiting for the last instruction first shows that its handle does not depend on the two
    // before it.
    auto r3 = wait(*i3);
    ASSERT_TRUE(r3);
    EXPECT_EQ(response_sequence_id(*r3), 3u);
    // The nonzero ErrorID in the answer turns into an error result on the handle of instruction 1
    // and leaves 2 and 3 alone.
    EXPECT_EQ(error_text(wait(*i1)), "Controller returned error#: Invalid UTool Number. (2556930)");
    auto r2 = wait(*i2);
    ASSERT_TRUE(r2);
    EXPECT_EQ(response_sequence_id(*r2), 2u);

    // The peer sends no answer to the disconnect. The call still succeeds, and the slot it returns
    // is already set, so no caller can wait on it in vain.
    auto dc = d.disconnect();
    ASSERT_TRUE(dc);
    EXPECT_TRUE(dc->slot->is_set());
    EXPECT_FALSE(d.has_connection());
    EXPECT_EQ(d.disconnect().error().to_string(), "Controller appears to be disconnected");
}

class RmiWindow : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RmiWindow, AtMostBufferCntLinesAreInFlight) {
    const uint8_t n = GetParam();
    Peer peer;
    RmiDriver d(peer.config(n));
    ASSERT_TRUE(d.connect(std::nullopt));
    std::vector<RmiHandleCore> cores;
    // Two more than the window holds. With n = 3, instructions 1 to 5 are submitted, 1 to 3 go
    // out, and one answer lets out 4 while 5 stays back.
    for (int i = 0; i < n + 2; ++i) cores.push_back(d.submit(wait_time(0.1f)).value());
    peer.lines(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(peer.line_count(), n);
    // One answer frees exactly one place: the count must reach n + 1 and then stay there.
    peer.send(instr_reply(1));
    EXPECT_EQ(peer.lines(n + 1u).size(), n + 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.line_count(), n + 1u);
    EXPECT_TRUE(wait(cores[0]));
}
// 1 is the tightest window, where each line waits for the answer before it, and 8 is the size the
// other tests get from Peer::config().
INSTANTIATE_TEST_SUITE_P(BufferCnt, RmiWindow, ::testing::Values(1, 3, 8));

TEST(RmiDriver, TerminateFailsEveryPendingAndSystemFaultItsInstruction) {
    Peer peer;
    RmiDriver d(peer.config());
    ASSERT_TRUE(d.connect(std::nullopt));
    // Numbered 1, 2 and 3 in this order, so the fault for SequenceID 2 below is meant for b.
    auto a = d.submit(wait_time(1)).value(), b = d.submit(wait_time(1)).value(), c = d.submit(wait_time(1)).value();
    peer.lines(3);
    // An answer that no pending request names completes none of them.
    peer.send(kResetReply);
    peer.send("{\"Communication\":\"FRC_SystemFault\",\"SequenceID\":2}\r\n");
    EXPECT_EQ(error_text(wait(b)), "Rmi system fault or terminate received");
    // Once b has its error, the stray reset answer sent before the fault has been handled too, so
    // the empty slots of a and c mean something without a further pause.
    EXPECT_FALSE(a.slot->is_set() || c.slot->is_set());
    peer.send("{\"Communication\":\"FRC_Terminate\"}\r\n");
    EXPECT_EQ(error_text(wait(a)), "Rmi system fault or terminate received");
    EXPECT_EQ(error_text(wait(c)), "Rmi system fault or terminate received");
}

TEST(RmiDriver, LinesSplitAcrossReadsAndOversizeLinesCompleteNothing) {
    Peer peer;
    RmiDriver d(peer.config());
    ASSERT_TRUE(d.connect(std::nullopt));
    auto a = d.submit(wait_time(1)).value(), b = d.submit(wait_time(1)).value();
    // Both instructions must be written before the reset is submitted, because a command goes
    // ahead of instructions still waiting.
    peer.lines(2);
    auto c = d.submit(reset()).value();
    peer.lines(3);
    const std::string one = instr_reply(1);
    // The first 10 bytes end inside the word Instruction. The pause makes it likely that the
    // driver reads them alone and has to keep them until the rest arrives.
    peer.send(one.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.send(one.substr(10));
    ASSERT_TRUE(wait(a));
    // Over the limit, even an answer that names b is dropped whole; so is a line that is no JSON, and a
    // blank one is passed over.
    const std::string pad(100 * 1024, 'x');
    peer.send("{\"Instruction\":\"FRC_WaitTime\",\"ErrorID\":0,\"SequenceID\":2,\"Pad\":\"" + pad + "\"}\r\n");
    peer.send("  \r\ngarbage\r\n" + kResetReply);
    auto rc = wait(c);
    ASSERT_TRUE(rc) << rc.error().to_string();
    EXPECT_EQ(packet_name(*rc), "FRC_Reset");
    // The reset answer came after the oversize line on the same connection, so by now that line
    // has been dealt with, and b is still open for the short answer below.
    EXPECT_FALSE(b.slot->is_set());
    peer.send(instr_reply(2));
    auto rb = wait(b);
    ASSERT_TRUE(rb) << rb.error().to_string();
    EXPECT_EQ(response_sequence_id(*rb), 2u);
}

// A line of up to kRmiMaxLine bytes before its CR LF is taken however its bytes arrive; a longer one is
// dropped, and the instruction it answers waits for another answer.
struct LimitCase {
    std::size_t size;                  // the line's bytes before its CR LF
    std::vector<std::size_t> cuts;     // where the bytes (CR LF included) are cut into separate writes
    // Whether the padded line completes the instruction; if not, a plain answer sent afterwards
    // has to.
    bool taken;
};

class RmiLineLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RmiLineLimit, CountsTheLineNotItsReads) {
    const LimitCase& c = GetParam();
    Peer peer;
    RmiDriver d(peer.config());
    ASSERT_TRUE(d.connect(std::nullopt));
    auto a = d.submit(wait_time(1)).value();
    peer.lines(1);
    const std::string head = "{\"Instruction\":\"FRC_WaitTime\",\"ErrorID\":0,\"SequenceID\":1,\"Pad\":\"";
    // The 2 subtracted stands for the closing quote and brace, which makes the text before CR LF
    // exactly c.size bytes long. The padding sits in an extra key, so the line remains a valid
    // answer to instruction 1.
    const std::string line = head + std::string(c.size - head.size() - 2, 'x') + "\"}\r\n";
    ASSERT_EQ(line.size(), c.size + 2);
    std::size_t from = 0;
    // Cuts are offsets from the start of the line, not piece lengths, and must rise. {kRmiMaxLine,
    // kRmiMaxLine + 1} for a line of kRmiMaxLine bytes gives three writes: the text, the CR, and
    // the LF.
    for (std::size_t cut : c.cuts) {
        peer.send(line.substr(from, cut - from));
        from = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    peer.send(line.substr(from));
    if (c.taken) {
        auto r = wait(a);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(response_sequence_id(*r), 1u);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The instruction has to be still pending, neither answered nor failed: dropping a line is not
    // an error for the request it names.
    EXPECT_FALSE(a.slot->is_set());
    peer.send(instr_reply(1));   // the line after the dropped one is read from its start
    auto r = wait(a);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(response_sequence_id(*r), 1u);
}

// The sizes sit one below, at and one above the limit. The cuts fall between CR and LF or just
// before the CR, where a reader that counts the CR as part of the line would go wrong. In the last
// case the first write already holds kRmiMaxLine bytes with no line end, which is still allowed,
// and one more byte makes it too long.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RmiLineLimit,
    ::testing::Values(LimitCase{kRmiMaxLine - 1, {}, true}, LimitCase{kRmiMaxLine - 1, {kRmiMaxLine}, true},
                      LimitCase{kRmiMaxLine, {}, true}, LimitCase{kRmiMaxLine, {kRmiMaxLine + 1}, true},
                      LimitCase{kRmiMaxLine, {kRmiMaxLine}, true}, LimitCase{kRmiMaxLine, {kRmiMaxLine, kRmiMaxLine + 1}, true},
                      LimitCase{kRmiMaxLine + 1, {}, false}, LimitCase{kRmiMaxLine + 1, {kRmiMaxLine + 2}, false},
                      LimitCase{kRmiMaxLine + 1, {kRmiMaxLine}, false}));

const std::string kInitializeOk = "{\"Command\":\"FRC_Initialize\",\"ErrorID\":0,\"GroupMask\":1}\r\n";
const std::string kInitializeRefused = "{\"Command\":\"FRC_Initialize\",\"ErrorID\":2556936}\r\n";
SendPacket initialize() { return SendPacket{Command{FrcInitialize{}}}; }

// The SequenceIDs of the instruction lines among these, in order.
std::vector<uint64_t> sequence_ids(const std::vector<std::string>& lines) {
    // The 13 is the length of the key with its quotes and colon, and stoull stops at the comma
    // behind the number. Command lines have no such key and are skipped, so FRC_Initialize leaves
    // no gap in the list.
    std::vector<uint64_t> out;
    for (const std::string& l : lines)
        if (auto at = l.find("\"SequenceID\":"); at != std::string::npos) out.push_back(std::stoull(l.substr(at + 13)));
    return out;
}

// Three instructions written, FRC_Initialize, two instructions behind it: the answer decides their
// fate and the numbering.
class RmiInitializeAnswer : public ::testing::Test {
protected:
    // Leaves four lines on the wire, SequenceIDs 1 to 3 and the initialize, with all of them
    // unanswered and two instructions held back in the driver. The tests start from this state and
    // differ in the answer they send.
    void SetUp() override {
        ASSERT_TRUE(d.connect(std::nullopt));
        for (int i = 0; i < 3; ++i) held.push_back(d.submit(wait_time(1)).value());
        ASSERT_EQ(peer.lines(3).size(), 3u);   // written before the initialize, which would go ahead of them
        init = d.submit(initialize()).value();
        for (int i = 0; i < 2; ++i) after.push_back(d.submit(wait_time(2)).value());
        // Three instructions and the initialize; the short pause after it gives a wrongly released
        // instruction time to show up as a fifth line.
        ASSERT_EQ(peer.lines(4).size(), 4u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(peer.line_count(), 4u);   // the two wait for the answer
    }
    // The initialize ended the old program: the three held fail as aborted, the two behind it go out as
    // 1 and 2 and get their answers.
    void expect_program_ended() {
        // The slots are read without waiting, so the aborts must be in place by the time the
        // initialize's own handle is completed.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(error_text(read_rmi_slot(*held[k].slot)),
                      "Rmi instruction aborted: FRC_WaitTime SequenceID " + std::to_string(k + 1));
        EXPECT_EQ(sequence_ids(peer.lines(6)), (std::vector<uint64_t>{1, 2, 3, 1, 2}));
        // SequenceIDs 1 and 2 have now been used twice. These answers must go to the new
        // instructions, which works because the three old ones are no longer pending.
        peer.send(instr_reply(2) + instr_reply(1));
        expect_answered(after, {1, 2});
    }
    // Each of these answered with its own SequenceID.
    void expect_answered(const std::vector<RmiHandleCore>& cores, const std::vector<uint32_t>& ids) {
        for (std::size_t k = 0; k < cores.size(); ++k) {
            auto r = wait(cores[k]);
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(response_sequence_id(*r), ids[k]);
        }
    }

    // The peer is declared before the driver because the driver's config needs its address.
    // Members are destroyed in reverse, so the driver also shuts down while its peer is still
    // there.
    Peer peer;
    RmiDriver d{peer.config()};
    // held are the three instructions already written, with SequenceIDs 1 to 3; after are the two
    // submitted behind the initialize.
    std::vector<RmiHandleCore> held, after;
    RmiHandleCore init;
};

TEST_F(RmiInitializeAnswer, RefusedTheInstructionsAfterItAreNotSentAndTheNumberingGoesOn) {
    peer.send(kInitializeRefused);
    EXPECT_EQ(error_text(wait(init)), "Controller returned error#: Teach Pendant is Enabled. (2556936)");
    for (const RmiHandleCore& c : after)   // settled before the initialize's answer was handed over
        EXPECT_EQ(error_text(read_rmi_slot(*c.slot)), "Rmi instruction not sent: FRC_WaitTime, FRC_Initialize was refused");
    // A refusal leaves the running program alone, so the three written before it are still pending
    // and take their answers in any order.
    peer.send(instr_reply(2) + instr_reply(1) + instr_reply(3));
    expect_answered(held, {1, 2, 3});
    // Gets SequenceID 4, not 6: the two instructions that were not sent used up no numbers, and
    // the controller sees no gap.
    auto next = d.submit(wait_time(4)).value();
    const std::vector<std::string> lines = peer.lines(5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(sequence_ids(lines), (std::vector<uint64_t>{1, 2, 3, 4}));
    peer.send(instr_reply(4));
    expect_answered({next}, {4});
}

TEST_F(RmiInitializeAnswer, AnsweredTheInstructionsAfterItAreNumberedFromOne) {
    peer.send(kInitializeOk);
    // The wait comes first because expect_program_ended() reads the held slots directly and would
    // find them empty if the answer had not been handled yet.
    ASSERT_TRUE(wait(init));
    expect_program_ended();
}

// ErrorID 0 ends the old program even when the rest of the answer cannot be read: the handle raises the
// reader's error, and the instructions behind the initialize are numbered from 1.
TEST_F(RmiInitializeAnswer, AnsweredWithoutErrorInAnUnreadableRecordTheProgramEnds) {
    peer.send("{\"Command\":\"FRC_Initialize\",\"ErrorID\":0,\"GroupMask\":\"1\"}\r\n");
    EXPECT_EQ(error_text(wait(init)), "SerDe error: invalid type: string \"1\", expected u16");
    expect_program_ended();
}

// Without an ErrorID that reads as a number, nothing says the program ended: the initialize counts as
// refused, and the instructions behind it are not sent.
TEST_F(RmiInitializeAnswer, AnsweredWithoutAReadableErrorIdTheProgramStays) {
    peer.send("{\"Command\":\"FRC_Initialize\",\"ErrorID\":\"0\",\"GroupMask\":1}\r\n");
    EXPECT_EQ(error_text(wait(init)), "SerDe error: invalid type: string \"0\", expected u32");
    for (const RmiHandleCore& c : after)
        EXPECT_EQ(error_text(read_rmi_slot(*c.slot)), "Rmi instruction not sent: FRC_WaitTime, FRC_Initialize was refused");
    // With no proof that the program ended, aborting these would lose answers that can still
    // arrive, as the next lines show.
    for (const RmiHandleCore& c : held) EXPECT_FALSE(c.slot->is_set());
    peer.send(instr_reply(1) + instr_reply(2) + instr_reply(3));
    expect_answered(held, {1, 2, 3});
}

// Zero is the starting value and is skipped on the wrap, so an instruction is numbered from 1 to
// kLastSequenceId.
TEST(RmiSequenceId, WrapsFromTheLastToOne) {
    EXPECT_EQ(next_sequence_id(0), 1u);
    EXPECT_EQ(next_sequence_id(kLastSequenceId - 1), kLastSequenceId);
    EXPECT_EQ(next_sequence_id(kLastSequenceId), 1u);
}

TEST(RmiLine, AnInstructionIsNumberedInItsWrittenLine) {
    // The program name holds the text "SequenceID":0 itself. In the written line its quotes are
    // escaped, and the number has to go to the real key, not into the name.
    platform::json::JsonTree tree = proto::send_packet_to_json_value(SendPacket{Instruction{FrcCall{0, "\"SequenceID\":0"}}});
    proto::UnnumberedLine line = proto::write_unnumbered_line(tree);
    // A position of 0 means there is nothing to number, as for the command at the end of this
    // test; the line starts with a brace, so no real position can be 0.
    ASSERT_NE(line.at, 0u);
    // Ten digits replace a single 0, so the rest of the line must move along, and the value is too
    // large for a signed 32-bit number.
    proto::number_line(line.line, line.at, 4000000000u);
    EXPECT_EQ(line.line, "{\"Instruction\":\"FRC_Call\",\"SequenceID\":4000000000,\"ProgramName\":\"\\\"SequenceID\\\":0\"}\r\n");
    platform::json::JsonTree command = proto::send_packet_to_json_value(reset());
    EXPECT_EQ(proto::write_unnumbered_line(command).at, 0u);
}

TEST(RmiDriver, PeerCloseCompletesEveryHandleAndRefusesNewPackets) {
    Peer peer;
    // With a window of 1, a is on the wire and b still waits in the driver, so the close is tested
    // on both kinds of handle.
    RmiDriver d(peer.config(1));
    ASSERT_TRUE(d.connect(std::nullopt));
    auto a = d.submit(wait_time(1)).value(), b = d.submit(wait_time(1)).value();
    peer.lines(1);
    peer.close();
    EXPECT_EQ(error_text(wait(a)), "Controller appears to be disconnected");
    EXPECT_EQ(error_text(wait(b)), "Controller appears to be disconnected");
    // Polled, because a handle may be completed slightly before the driver reports the connection
    // as gone.
    EXPECT_TRUE(testing::wait_until([&] { return !d.is_connected(); })) << "still connected after the peer closed";
    EXPECT_EQ(d.version(), (std::pair<uint8_t, uint8_t>{9, 3}));
    EXPECT_EQ(d.submit(reset()).error().to_string(), "Controller appears to be disconnected");
    // A lost connection still counts as started: the caller has to disconnect before connecting
    // again.
    EXPECT_EQ(d.connect(std::nullopt).error().to_string(), "Rmi packet structure error: Driver already started");
    // The disconnect reports an error since its runner has ended, but it still clears the
    // connection, as the next check shows.
    EXPECT_EQ(d.disconnect().error().to_string(), "Failed to send data: sending on a closed channel");
    EXPECT_FALSE(d.has_connection());
}

TEST(RmiDriver, DisconnectGoesAheadOfTheWindowAndCompletesEverything) {
    Peer peer;
    RmiDriver d(peer.config(1));
    ASSERT_TRUE(d.connect(std::nullopt));
    auto a = d.submit(wait_time(1)).value(), b = d.submit(wait_time(1)).value();
    peer.lines(1);
    // disconnect() blocks this thread while it waits for an answer, so another thread has to watch
    // for the second line and reply to it.
    std::thread answer([&] {
        peer.lines(2);
        peer.send("{\"Communication\":\"FRC_Disconnect\",\"ErrorID\":0}\r\n");
    });
    auto dc = d.disconnect();
    // Joined before the first ASSERT, because returning from the test with a thread still joinable
    // would end the whole program.
    answer.join();
    ASSERT_TRUE(dc);
    EXPECT_TRUE(wait(*dc));
    // The second line is the disconnect and not instruction b, although b was submitted earlier
    // and the window of 1 is still full.
    EXPECT_EQ(peer.lines(2)[1], "{\"Communication\":\"FRC_Disconnect\"}");
    EXPECT_EQ(error_text(wait(a)), "Controller appears to be disconnected");
    EXPECT_EQ(error_text(wait(b)), "Controller appears to be disconnected");
}

// A line the socket took only in part is finished before FRC_Disconnect goes out, never cut by it.
TEST(RmiDriver, DisconnectNeverCutsIntoAPartlyWrittenLine) {
    // The peer accepts the packet connection but does not read it, so the socket buffers fill up
    // and the driver's write gets stuck.
    Peer peer({}, false);
    RmiDriverConfig config = peer.config();
    // The disconnect cannot get through here and has to run into its timeout, so a short one keeps
    // the test quick.
    config.timeout = Duration::from_millis(300);
    RmiDriver d(config);
    ASSERT_TRUE(d.connect(std::nullopt));
    const std::string name(16 * 1024 * 1024, 'p');   // far more than the socket buffers hold
    auto call = d.submit(SendPacket{Instruction{FrcCall{0, name}}});
    ASSERT_TRUE(call);
    // Unread bytes prove that the runner is past the start of the line; a disconnect sent earlier
    // could rightly go out ahead of it.
    ASSERT_TRUE(testing::wait_until([&] { return peer.unread_bytes() > 0; })) << "the runner wrote nothing of the line";
    auto dc = d.disconnect();   // the runner is stuck inside the line
    ASSERT_TRUE(dc);
    EXPECT_EQ(error_text(wait(*call)), "Controller appears to be disconnected");
    peer.resume_reading();
    // The stream ends before this many bytes if the line was cut off, and then the close ends the
    // wait.
    const std::string got = peer.bytes(name.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.find("FRC_Disconnect"), std::string::npos);
    // rfind with position 0 tests for a prefix: what did arrive must be the beginning of the call,
    // in order and with its number filled in.
    EXPECT_EQ(got.rfind("{\"Instruction\":\"FRC_Call\",\"SequenceID\":1,\"ProgramName\":\"ppp", 0), 0u);
}

TEST(RmiDriver, DroppingAConnectedDriverReturns) {
    Peer peer;
    // Lives outside the block so that its slot can be read after the driver is destroyed; the
    // destructor must complete it without a call to disconnect().
    RmiHandleCore a;
    {
        RmiDriver d(peer.config());
        ASSERT_TRUE(d.connect(std::nullopt));
        a = d.submit(wait_time(1)).value();
    }
    EXPECT_EQ(error_text(wait(a)), "Controller appears to be disconnected");
}

struct ConnectCase {
    const char* name;
    std::vector<std::string> reply;   // $P stands for the packet port
    const char* error;                // nullptr: connects
};

class RmiConnectReply : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(RmiConnectReply, IsReadWholeAndChecked) {
    const ConnectCase& cs = GetParam();
    Peer peer(cs.reply);
    RmiDriver d(peer.config());
    auto r = d.connect(std::nullopt);
    if (cs.error == nullptr) {
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(d.version(), (std::pair<uint8_t, uint8_t>{9, 3}));
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), cs.error);
        // A failed connect leaves nothing behind, unlike a connection lost later, which stays
        // until disconnect().
        EXPECT_FALSE(d.has_connection());
    }
}

// The split case has no CR LF in either piece and still connects, so the reply is not judged by
// its line end. In two_lines both lines are valid JSON and the count alone is wrong. A PortNumber
// of 1 is harmless in error_id and old_major, since both are expected to fail on other grounds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RmiConnectReply,
    ::testing::Values(
        ConnectCase{"two_lines", {"{\"a\":1}\r\n{\"b\":2}\r\n"},
                    "Rmi packet structure error: Expected single response from FRC_Connect, got: "
                    "Multiple([\"{\\\"a\\\":1}\", \"{\\\"b\\\":2}\"])"},
        ConnectCase{"error_id", {"{\"Communication\":\"FRC_Connect\",\"ErrorID\":2556954,\"PortNumber\":1,\"MajorVersion\":3,\"MinorVersion\":0}\r\n"},
                    "Controller returned error#: Robot is Already Connected. (2556954)"},
        ConnectCase{"old_major", {"{\"Communication\":\"FRC_Connect\",\"ErrorID\":0,\"PortNumber\":1,\"MajorVersion\":6,\"MinorVersion\":0}\r\n"},
                    "Failed to initialize: Robot major version 6 is lower than expected 7"},
        ConnectCase{"split", {"{\"Communication\":\"FRC_Connect\",\"ErrorID\":0,\"PortNumber\":$P,", "\"MajorVersion\":9,\"MinorVersion\":3}"}, nullptr},
        ConnectCase{"peer_close", {"<close>"}, "Rmi packet structure error: Expected single response from FRC_Connect, got: None"},
        ConnectCase{"bad_utf8", {"\xff\r\n"}, "Failed to parse RMI string: invalid utf-8 sequence of 1 bytes from index 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RmiDriver, EightThreadsGetStrictlyIncreasingIdsOnTheWire) {
    Peer peer;
    // 255 is the most a uint8_t holds and more than the 200 lines sent, so the window never closes
    // and the peer does not have to answer.
    RmiDriver d(peer.config(255));
    ASSERT_TRUE(d.connect(std::nullopt));
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 25; ++i) ASSERT_TRUE(d.submit(wait_time(0)));
        });
    for (auto& t : ts) t.join();
    auto lines = peer.lines(200);
    ASSERT_EQ(lines.size(), 200u);
    // Line i must carry SequenceID i + 1, which holds only if numbering and sending keep the same
    // order under concurrent submits. The comma in the searched text stops 1 from matching 10 or
    // 100.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("\"SequenceID\":" + std::to_string(i + 1) + ","), std::string::npos) << lines[i];
}

TEST(RmiSlot, ReadsAndWaitsGiveEachKindOfResult) {
    const RmiHandleCore unset{"FRC_Reset", make_rmi_slot(), 0};
    EXPECT_EQ(error_text(read_rmi_slot(*unset.slot)), "Response has not been fulfilled yet");
    // A zero wait on an empty slot reports a timeout, while a plain read of the same slot says it
    // is not fulfilled.
    EXPECT_EQ(error_text(wait_rmi_slot(unset, Duration::zero())), "Operation timed out");

    const RmiHandleCore none{"FRC_Reset", make_rmi_slot(), 0};
    // This slot is set but holds no answer, so the wait ends without a timeout and gives the same
    // text as reading an empty slot.
    complete_rmi_slot(*none.slot, RmiResult{NoResult{}});
    EXPECT_EQ(error_text(wait_rmi_slot(none, Duration::zero())), "Response has not been fulfilled yet");

    const RmiHandleCore answered{"FRC_Reset", make_rmi_slot(), 0};
    complete_rmi_slot(*answered.slot, RmiResult{ResponsePacket{CommandResponse{FrcResetResponse{}}}});
    complete_rmi_slot(*answered.slot, RmiResult{RmiError(rmi_error::Timeout{})});   // first store wins
    auto r = wait_rmi_slot(answered, Duration::zero());
    ASSERT_TRUE(r);
    EXPECT_EQ(packet_name(*r), "FRC_Reset");
    // Reading does not use up the result: the slot still gives it after the wait above has
    // returned it.
    EXPECT_TRUE(read_rmi_slot(*answered.slot));
}

TEST(RmiUtf8, FaultsCarryTheirIndexAndLength) {
    struct Case {
        std::string text;
        // The number of valid bytes before the fault, then the length of the bad sequence; nullopt
        // when the text is valid.
        std::optional<std::pair<uint64_t, uint8_t>> fault;
    };
    // "ab\xff" has two good bytes and one bad one, giving {2, 1}. "a\xe2\x82" stops inside a
    // three-byte character, and length 0 marks that more bytes could complete it. In "a\xe2(b" the
    // bracket cannot continue the character, so \xe2 alone is at fault. The last is a surrogate,
    // which UTF-8 forbids although its bytes have the right shape, and it fails at index 0.
    const std::vector<Case> cases = {{"plain", std::nullopt},
                                     {"\xc3\xa9t\xc3\xa9", std::nullopt},
                                     {"ab\xff", std::pair<uint64_t, uint8_t>{2, 1}},
                                     {"a\xe2\x82", std::pair<uint64_t, uint8_t>{1, 0}},
                                     {"a\xe2(b", std::pair<uint64_t, uint8_t>{1, 1}},
                                     {"\xed\xa0\x80", std::pair<uint64_t, uint8_t>{0, 1}}};
    for (const Case& c : cases) {
        auto f = proto::find_utf8_fault(c.text);
        ASSERT_EQ(f.has_value(), c.fault.has_value()) << c.text;
        if (f) {
            EXPECT_EQ(std::pair(f->valid_up_to, f->error_len), *c.fault) << c.text;
        }
    }
}

}  // namespace
}  // namespace corvane::rmi
