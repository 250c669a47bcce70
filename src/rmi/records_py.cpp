// Declarations of the records that many RMI packets share: Position, Configuration, FrameData,
// LocalConditionBlock and OffsetRegisterNumbers.
#include "rmi/classes.hpp"

using namespace corvane;
using namespace corvane::rmi;

// Read and written whole, through the packet properties that hold them.
CORVANE_CLASS(FrameData, py::plain<FrameData>("FrameData"));
CORVANE_CLASS(Configuration, py::plain<Configuration>("Configuration"));
CORVANE_CLASS(Position, py::plain<Position>("Position"));

// The constructor is what lets Python set a motion instruction's `lcb` at all: otherwise a block
// could only be read from an instruction that already has one.
CORVANE_CLASS(LocalConditionBlock,
              py::plain<LocalConditionBlock>("LocalConditionBlock")
                  .ctor_fields<"LocalConditionBlock(lcb_type, lcb_value, port_type, port_number, port_value)">()
                  .fields());
CORVANE_CLASS(OffsetRegisterNumbers, py::plain<OffsetRegisterNumbers>("OffsetRegisterNumbers").fields());
