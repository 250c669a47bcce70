// Native side of the RMI JSON benchmark: ns per encode and decode of four packets, as lines of JSON.
//
// Usage: rmi_json_bench <batches> <ops per batch>. Prints first the four sample lines (so that the
// Python side times the same objects), then one result line per operation with the per-batch figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/packets.hpp"

using namespace corvane::platform::json;
using namespace corvane::rmi;
using namespace corvane::rmi::proto;

namespace {

// Times the encoding and decoding of RMI packets and prints the figures as JSON lines. main builds
// one full motion, one bare status command and two reply texts, prints them as samples, then
// passes each operation as a lambda to time_batches, whose per-batch means report writes out.
// Every lambda adds a size or a decoded field to g_sink, and the sum goes to stderr, which leaves
// stdout to the samples and results.
std::size_t g_sink = 0;   // keeps the work observable (printed at the end)

FrcLinearMotion full_motion() {
    FrcLinearMotion m;
    m.sequence_id = 12;
    m.configuration = Configuration{1, 2, 1, 1, 0, 0, 0, 0, 0};
    // 412.5 and 305.25 are exact as floats, while -179.99f widens to -179.99000549316406, the form
    // that pos_reply in main carries.
    m.position = Position{412.5f, -179.99f, 305.25f, 180.0f, 0.1f, -45.123f, 0.0f, 0.0f, 0.0f};
    m.speed_type = SpeedType::MMSec;
    m.speed = 250;
    m.term_type = TermType::CNT;
    m.term_value = 50;
    m.accel_override = 80;
    m.lcb = LocalConditionBlock{LcbType::TA, 5, PortType::ROUT, 7, OnOff::OFF};
    m.offset_registers = OffsetRegisterNumbers{1, 2, 3};
    m.coord = OnOff::ON;
    m.alim = 100;
    m.alim_reg = 4;
    m.no_blend = true;
    m.wrist_joint = OnOff::ON;
    m.mrot = OnOff::OFF;
    return m;
}

// Runs op ops times untimed, then times whole batches and divides by ops, so the cost of the two
// clock reads is spread thin: a batch of 2000 that takes 1,000,000 ns yields 500. Both counts must
// be positive, as ops is the divisor and a negative batches would become a huge size in reserve.
template <class F>
std::vector<double> time_batches(int batches, int ops, F&& op) {
    for (int i = 0; i < ops; ++i) op();   // warm-up
    std::vector<double> per_op;
    per_op.reserve(static_cast<std::size_t>(batches));
    for (int b = 0; b < batches; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ops; ++i) op();
        const auto t1 = std::chrono::steady_clock::now();
        per_op.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / ops);
    }
    return per_op;
}

// name goes in unescaped, so it must hold no quotes or backslashes.
void report(const char* name, const std::vector<double>& samples) {
    std::printf("{\"op\":\"%s\",\"ns\":[", name);
    for (std::size_t i = 0; i < samples.size(); ++i) std::printf("%s%.2f", i ? "," : "", samples[i]);
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    // With the defaults each operation runs 2000 + 200 * 2000 = 402,000 times, warm-up included.
    const int batches = argc > 1 ? std::atoi(argv[1]) : 200;
    const int ops = argc > 2 ? std::atoi(argv[2]) : 2000;
    const Instruction motion = full_motion();
    const Command status = FrcGetStatus{};
    const std::string ins_reply = R"({"Instruction":"FRC_LinearMotion","ErrorID":0,"SequenceID":12})";
    const std::string pos_reply =
        R"({"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":123456,"Configuration":{"UToolNumber":1,)"
        R"("UFrameNumber":1,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":412.5,)"
        R"("Y":-179.99000549316406,"Z":305.25,"W":180.0,"P":0.10000000149011612,"R":-45.12300109863281,"Ext1":0.0,)"
        R"("Ext2":0.0,"Ext3":0.0},"Group":1})";

    std::printf("%s", write_rmi_line(instruction_to_json_value(motion)).c_str());
    std::printf("%s", write_rmi_line(command_to_json_value(status)).c_str());
    std::printf("%s\n%s\n", ins_reply.c_str(), pos_reply.c_str());

    report("encode motion", time_batches(batches, ops, [&] { g_sink += write_rmi_line(instruction_to_json_value(motion)).size(); }));
    report("encode GetStatus", time_batches(batches, ops, [&] { g_sink += write_rmi_line(command_to_json_value(status)).size(); }));
    report("decode instruction response", time_batches(batches, ops, [&] {
               auto t = parse_json(ins_reply);
               auto r = deserialize_instruction_response(t.value());
               // The index is the alternative's position in the response variant, so it must
               // follow any reordering there. A decode that fails adds 0 and the run goes on.
               g_sink += r.ok() ? std::get<6>(r.value()).sequence_id : 0;
           }));
    report("decode ReadCartesianPosition", time_batches(batches, ops, [&] {
               auto t = parse_json(pos_reply);
               auto r = deserialize_command_response(t.value());
               g_sink += r.ok() ? std::get<13>(r.value()).time_tag : 0;
           }));
    std::fprintf(stderr, "checksum %zu\n", g_sink);
    return 0;
}
