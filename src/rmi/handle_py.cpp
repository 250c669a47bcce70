// Python surface of RmiHandle and RmiHandleQueue: reading, waiting for and converting the answers of RMI requests.
#include "rmi/handle_py.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rmi/classes.hpp"
#include "rmi/error_py.hpp"
#include "runtime/wait_py.hpp"

using namespace corvane;
using namespace corvane::rmi;

namespace corvane::rmi {

// Gives Python the answers of RMI requests, one at a time or as a queue. A handle and the queue
// entries made from it refer to the same request slot, so an answer that arrives shows in both.
// Waits run through wait_core into the detached wait below, while plain reads go straight to the
// slot. Successful packets become caller objects through from_response_packet of the counterpart
// class, and errors become exceptions through throw_rmi. A queue has no counterpart until its
// first push, so code that converts must first know that an entry exists or test for null.
Result<ResponsePacket, RmiError> wait_rmi_slot_detached(const RmiSlot& slot, platform::Duration d) {
    return runtime::wait_slot_detached(slot, d, [&](platform::Duration t) {
        // t is the length of one slice, not the whole wait, so every slice gets a fresh deadline
        // counted from its own start. The code here runs detached from the interpreter and must
        // not touch Python objects.
        return wait_rmi_slot_until(slot, platform::Deadline::after(t));
    });
}

// The core is moved in, while the caller keeps its own reference to counterpart; hence borrow and
// not steal.
PyObject* make_rmi_handle(RmiHandleCore core, PyObject* counterpart) {
    return py::new_instance(py::type_object<RmiHandle>(), RmiHandle{std::move(core), py::Ref::borrow(counterpart)});
}

}  // namespace corvane::rmi

namespace {

// The answer as a ResponsePacket variant object, handed to the class's from_response_packet; what that
// raises passes on.
PyObject* response_into_counterpart(PyObject* counterpart, ResponsePacket response) {
    // into_py gives a new reference. The Ref owns it from here on, so the packet object is
    // released even when the call below raises.
    py::Ref packet = py::Ref::steal(py::into_py(std::move(response)));
    // The "O" format does not consume the reference, so packet still owns its object after the
    // call. A null result becomes a thrown Python error in check, which leaves the caller with a
    // valid new reference.
    return py::check(PyObject_CallMethod(counterpart, "from_response_packet", "O", packet.get()));
}

// Common end of the single-answer reads and waits: an error is raised before any conversion is
// tried, so from_response_packet sees only real answers.
PyObject* answer_into_py(PyObject* counterpart, Result<ResponsePacket, RmiError> answer) {
    // throw_rmi has to leave by exception, because the next line reads a value that a failed
    // Result does not have.
    if (!answer) throw_rmi(answer.error());
    return response_into_counterpart(counterpart, std::move(*answer));
}

// The slot is passed on by reference, so the core must stay alive for the whole wait, during which
// other Python threads may run.
Result<ResponsePacket, RmiError> wait_core(const RmiHandleCore& core, platform::Duration d) {
    return wait_rmi_slot_detached(*core.slot, d);
}

// Serves both classes, since cls says which one was subscripted. The key is not examined and plays
// no part in conversion: at run time the counterpart stored in the handle or queue decides the
// answer's class, not the T of an annotation.
PyObject* class_getitem(py::Cls cls, PyObject* key) { return Py_GenericAlias(reinterpret_cast<PyObject*>(cls.type), key); }

// ---- RmiHandle ----

bool handle_is_set(py::Self<RmiHandle> self) { return self->core.slot->is_set(); }

// A slot without an answer reads as an error, so the not-fulfilled case needs no test of its own
// here. Each call converts anew, so from_response_packet runs once per get().
PyObject* handle_get(py::Self<RmiHandle> self) {
    return answer_into_py(self->counterpart.get(), read_rmi_slot(*self->core.slot));
}

// The argument is converted before the slot is looked at, so -1.0 raises ValueError even when the
// answer is already there.
PyObject* handle_wait_timeout(py::Self<RmiHandle> self, double timeout_secs) {
    const platform::Duration d = runtime::timeout_from_secs(timeout_secs);
    return answer_into_py(self->counterpart.get(), wait_core(self->core, d));
}

// Same path as wait_timeout, with a constant in place of the converted argument, so no ValueError
// for a time-out can arise here.
PyObject* handle_wait(py::Self<RmiHandle> self) {
    return answer_into_py(self->counterpart.get(), wait_core(self->core, runtime::kWaitWithoutTimeout));
}

// ---- RmiHandleQueue ----

RmiHandleQueue new_queue() { return RmiHandleQueue{}; }

// Gives the bare class name without its module, for example FrcGetStatusResponse. A counterpart
// without __name__ raises from check.
std::string class_name_text(PyObject* cls) {
    py::Ref name = py::Ref::steal(py::check(PyObject_GetAttrString(cls, "__name__")));
    return py::extract_string(name.get());
}

// A queue holds handles of its one counterpart class.
void queue_push(py::SelfMut<RmiHandleQueue> self,
                py::Typed<py::Of<RmiHandle, py::TypeParam<0>>, py::Held<RmiHandle>> pushed) {
    const py::Held<RmiHandle>& handle = pushed.value;
    RmiHandleQueue& q = *self;
    // A null counterpart means that nothing was ever pushed. An empty entries vector would not
    // tell this, because clear and prune can empty a queue whose class is already fixed.
    if (!q.counterpart) {
        q.counterpart = py::Ref::borrow(handle->counterpart.get());
    } else {
        // The classes are compared by name and not by object identity. Both names are fetched
        // before the test because the error message shows both.
        std::string expected = class_name_text(q.counterpart.get());
        std::string got = class_name_text(handle->counterpart.get());
        // This throws before push_back, so a refused handle leaves the queue as it was. With a
        // queue of FrcCallResponse, a handle for FrcWaitTimeResponse ends here.
        if (expected != got)
            py::throw_type_error(fmt::format("Mismatched response handle types: expected {}, got {}", expected, got));
    }
    // Only the core is copied, so the queue does not keep the Python handle object alive. Nothing
    // looks for duplicates: a handle pushed twice gives two entries on one request, and wait_all
    // returns two objects for it.
    q.entries.push_back(handle->core);
}

// The counterpart is left alone, so a push of another class is still refused after clear.
void queue_clear(py::SelfMut<RmiHandleQueue> self) { self->entries.clear(); }

// A slot counts as set with an answer or with an error. Pruning therefore also drops failed
// entries, and raise_errors can no longer report them; call raise_errors first if failures matter.
void queue_prune(py::SelfMut<RmiHandleQueue> self) {
    std::erase_if(self->entries, [](const RmiHandleCore& c) { return c.slot->is_set(); });
}

// The flags are read one after another without waiting, and the first unset one gives false. No
// entries gives true, so a true result does not mean that there is anything to collect.
bool queue_all_set(py::Self<RmiHandleQueue> self) {
    return std::all_of(self->entries.begin(), self->entries.end(), [](const RmiHandleCore& c) { return c.slot->is_set(); });
}

// Moves the references out of items into a new list; afterwards the Refs in the vector are empty
// and must not be used as objects.
PyObject* list_of(std::vector<py::Ref>& items) {
    // The list is made while the Refs still own their objects, so these are released normally if
    // its creation throws.
    py::Ref list = py::Ref::steal(py::new_list(static_cast<Py_ssize_t>(items.size())));
    // PyList_SET_ITEM steals the reference it is given, hence release and not get, which would
    // leave two owners for one reference. It does no bounds check, so the list size must equal
    // items.size().
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
    // Passes ownership of the finished list to the caller instead of dropping it with the Ref.
    return list.release();
}

// Builds new handle objects on every call, so they are not the ones that were pushed, though they
// read the same requests. On a queue that was never pushed to, the loop does not run and the null
// counterpart is not used.
PyObject* queue_handles(py::Self<RmiHandleQueue> self) {
    std::vector<py::Ref> out;
    for (const RmiHandleCore& c : self->entries) out.push_back(py::Ref::steal(make_rmi_handle(c, self->counterpart.get())));
    return list_of(out);
}

// Never waits; entries without a response, and those whose conversion raised, are left out.
PyObject* queue_responses(py::Self<RmiHandleQueue> self) {
    std::vector<py::Ref> out;
    for (const RmiHandleCore& c : self->entries) {
        auto r = read_rmi_slot(*c.slot);
        // Pending and failed entries are skipped alike, so positions in the list do not match
        // positions in the queue. Three entries with the second pending give two objects, and the
        // one at index 1 belongs to the third entry.
        if (!r) continue;
        try {
            out.push_back(py::Ref::steal(response_into_counterpart(self->counterpart.get(), std::move(*r))));
        } catch (py::Error&) {
            // dropped: responses() reports only what converts
        }
    }
    return list_of(out);
}

// Every entry under one deadline; the first failure is raised. A failed conversion is raised too, so the
// list always holds one object per entry.
PyObject* wait_all_until(const RmiHandleQueue& q, const platform::Deadline& deadline) {
    // Native packets are gathered first and converted only when every wait has succeeded. A failed
    // request is thus raised before any from_response_packet runs, and a packet that does not
    // convert is raised only after all entries were waited for.
    std::vector<ResponsePacket> answers;
    answers.reserve(q.entries.size());
    for (const RmiHandleCore& c : q.entries) {
        // The time left is worked out anew for each entry, so that all share one deadline. With 10
        // s in total and 4 s spent on the first entry, the second gets about 6 s and not another
        // 10. A deadline of never has no remaining time to give, and kNoDeadline stands in.
        const platform::Duration left = deadline.remaining().value_or(kNoDeadline);
        // Waits in queue order, so a failure further back is not noticed early: if the third entry
        // fails while the first is pending, the error is raised only after the first two are
        // answered.
        auto r = wait_core(c, left);
        if (!r) throw_rmi(r.error());
        answers.push_back(std::move(*r));
    }
    // The Refs release the objects made so far if a later conversion raises. An empty queue skips
    // both loops, so its possibly null counterpart is never needed and the result is an empty
    // list.
    std::vector<py::Ref> out;
    for (ResponsePacket& a : answers) out.push_back(py::Ref::steal(response_into_counterpart(q.counterpart.get(), std::move(a))));
    return list_of(out);
}

// The deadline starts here, before the first entry is waited for. A bad timeout_secs raises even
// for an empty queue, because it is converted first.
PyObject* queue_wait_all_timeout(py::Self<RmiHandleQueue> self, double timeout_secs) {
    return wait_all_until(*self, platform::Deadline::after(runtime::timeout_from_secs(timeout_secs)));
}

// Shares the loop of the timed form; the never deadline makes each entry wait with kNoDeadline.
PyObject* queue_wait_all(py::Self<RmiHandleQueue> self) { return wait_all_until(*self, platform::Deadline::never()); }

// Chooses one entry by position and waits for that one alone. It is not a wait for whichever
// request finishes first.
PyObject* wait_next_for(const RmiHandleQueue& q, platform::Duration d) {
    // With the first entry set and the second and third pending, the second is chosen, and the
    // call keeps waiting for it even if the third is answered sooner.
    auto next = std::find_if(q.entries.begin(), q.entries.end(), [](const RmiHandleCore& c) { return !c.slot->is_set(); });
    // Covers both the empty queue and the fully answered one. Raising is needed because there is
    // no slot to wait on, and next must not be dereferenced at the end.
    if (next == q.entries.end()) throw_rmi(RmiError(rmi_error::NotFulfilled{}));
    // The entry is not removed. Once set, it is passed over by the next call, which is how
    // repeated calls step through the queue; if it is still unset after a time-out, the next call
    // picks it again.
    return answer_into_py(q.counterpart.get(), wait_core(*next, d));
}

// The time-out is converted before the search, so a bad value raises ValueError even when no entry
// is pending.
PyObject* queue_wait_next_timeout(py::Self<RmiHandleQueue> self, double timeout_secs) {
    return wait_next_for(*self, runtime::timeout_from_secs(timeout_secs));
}

PyObject* queue_wait_next(py::Self<RmiHandleQueue> self) { return wait_next_for(*self, kNoDeadline); }

// The walk stops at the first entry without a response: an unfinished one ends it quietly.
void queue_raise_errors(py::Self<RmiHandleQueue> self) {
    for (const RmiHandleCore& c : self->entries) {
        auto r = read_rmi_slot(*c.slot);
        // Answers are only passed over, not converted, so a packet that from_response_packet would
        // refuse raises nothing here.
        if (r) continue;
        // Ends the whole walk and not just this step. With entries answered, pending, failed, the
        // failure in third place stays unreported until the second is answered.
        if (r.error().is<rmi_error::NotFulfilled>() || r.error().is<rmi_error::Timeout>()) return;
        throw_rmi(r.error());
    }
}

PyObject* queue_packet_into_py(py::Self<RmiHandleQueue> self, ResponsePacket packet) {
    // Needed here because this method uses the counterpart without going through an entry, while
    // the other conversions have an entry and therefore a past push. After clear the class is
    // still set, so the call works on an emptied queue.
    if (!self->counterpart) py::throw_type_error("RmiHandleQueue has no response type before its first push");
    // The packet's kind is not tested here; the class's own from_response_packet decides whether
    // it fits.
    return response_into_counterpart(self->counterpart.get(), std::move(packet));
}

}  // namespace

namespace {
// Both generic in the counterpart class their answers become: RmiHandle[FrcGetStatusResponse].
using Answer = py::TypeParam<0>;
using HandleOfAnswer = py::Of<RmiHandle, Answer>;
}  // namespace

namespace {
// What a wait with a time-out raises for its argument, and every wait for an answer, as the stubs
// list them.
const std::string kTimeoutArgumentRaises =
    "    ValueError(\"cannot convert float seconds to Duration: value is negative\"): a\n"
    "        negative timeout_secs (\"... value is either too big or NaN\" for a NaN or too\n"
    "        large one).\n";
// Has no newline at its end because it closes each doc text it is joined to, whereas
// kTimeoutArgumentRaises ends with one since this text follows it. Keep both above the class
// declarations that join them.
const std::string kAnswerRaises =
    "    RuntimeError(\"Controller returned error#: {text} ({ErrorID})\"): the controller\n"
    "        answered with an error.\n"
    "    ConnectionError(\"Controller appears to be disconnected\"): the connection ended\n"
    "        first (OSError when a socket error ended it).\n"
    "    RuntimeError(\"Rmi instruction aborted: {name} SequenceID {n}\"): an FrcAbort or\n"
    "        FrcInitialize dropped the instruction.";
}  // namespace

// No constructor is declared, as handles come from make_rmi_handle. Each returns and stub_doc
// belongs to the method named just before it, so move them together. The functions return a bare
// PyObject pointer, which is why returns has to name the answer type.
CORVANE_CLASS(RmiHandle, py::plain<RmiHandle>("RmiHandle")
                             .class_stub_doc("The answer to come of one RMI request: RmiHandle[T] gives a T, its response class.\n\n"
                                             "The request is on its way when the handle is made. The waits detach from the interpreter\n"
                                             "(Ctrl-C raises KeyboardInterrupt) and may run from many threads at once.")
                             .generic<1>()
                             .method<"__class_getitem__($cls, key)", &class_getitem>()
                             .returns<py::GenericAlias>()
                             .stub_doc("RmiHandle[T], for annotations: a types.GenericAlias of the class and key.")
                             .method<"is_set($self)", &handle_is_set>()
                             .stub_doc("True once the request has its answer or its error; never blocks.")
                             .method<"get($self)", &handle_get>()
                             .returns<Answer>()
                             .stub_doc("The answer, without waiting, as an object of the response class.\n\n"
                                       "Raises:\n"
                                       "    RuntimeError(\"Response has not been fulfilled yet\"): no answer yet.\n" + kAnswerRaises)
                             .method<"wait_timeout($self, timeout_secs)", &handle_wait_timeout>()
                             .returns<Answer>()
                             .stub_doc("Waits up to timeout_secs seconds for the answer and gives it.\n\n"
                                       "Raises:\n"
                                       "    RuntimeError(\"Operation timed out\"): no answer within timeout_secs.\n" + kTimeoutArgumentRaises + kAnswerRaises)
                             .method<"wait($self)", &handle_wait>()
                             .returns<Answer>()
                             .stub_doc("Waits for the answer and gives it; no time-out of its own.\n\n"
                                       "A command in flight fails after its reply deadline (60 s, or timeout_secs if longer),\n"
                                       "and every request when the connection ends; an instruction waits as long as the\n"
                                       "controller runs it.\n\n"
                                       "Raises:\n"
                                       "    RuntimeError(\"Operation timed out\"): a command passed its reply deadline.\n" + kAnswerRaises));

// The error texts quoted in these docs repeat those in queue_push and queue_packet_into_py, so
// change both places together. The list-returning methods also need returns, since their functions
// give only a PyObject pointer.
CORVANE_CLASS(RmiHandleQueue, py::plain<RmiHandleQueue>("RmiHandleQueue")
                                  .class_stub_doc("Handles of one response class, waited for together: RmiHandleQueue[T] of RmiHandle[T].\n\n"
                                                  "RmiHandleQueue() starts empty; its first push() fixes its class. Entries stay until\n"
                                                  "clear() or prune() removes them.")
                                  .generic<1>()
                                  .ctor<"RmiHandleQueue()", &new_queue>()
                                  .method<"__class_getitem__($cls, key)", &class_getitem>()
                                  .returns<py::GenericAlias>()
                                  .stub_doc("RmiHandleQueue[T], for annotations: a types.GenericAlias of the class and key.")
                                  .method<"push($self, handle)", &queue_push>()
                                  .stub_doc("Appends a handle (its request, shared with the handle).\n\n"
                                            "Raises:\n"
                                            "    TypeError(\"Mismatched response handle types: expected {A}, got {B}\"): a handle of\n"
                                            "        another response class than the queue's.")
                                  .method<"packet_into_py($self, packet)", &queue_packet_into_py>()
                                  .returns<Answer>()
                                  .stub_doc("Turns a ResponsePacket into an object of the queue's response class.\n\n"
                                            "Raises:\n"
                                            "    TypeError(\"RmiHandleQueue has no response type before its first push\"): an empty new\n"
                                            "        queue.\n"
                                            "    What the class's from_response_packet raises for a packet of another kind.")
                                  .method<"handles($self)", &queue_handles>()
                                  .returns<std::vector<HandleOfAnswer>>()
                                  .stub_doc("A new RmiHandle for each entry, in queue order.")
                                  .method<"responses($self)", &queue_responses>()
                                  .returns<std::vector<Answer>>()
                                  .stub_doc("The answers that have come, in queue order; never waits.\n\n"
                                            "Entries not answered yet, failed ones and those whose answer does not convert are left\n"
                                            "out.")
                                  .method<"wait_all_timeout($self, timeout_secs)", &queue_wait_all_timeout>()
                                  .returns<std::vector<Answer>>()
                                  .stub_doc("Waits for every entry, in order, under one deadline of timeout_secs seconds.\n\n"
                                            "Returns their answers, in queue order. The first failure met is raised; the answers of\n"
                                            "the other entries stay in their handles. An empty queue gives [] at once.\n\n"
                                            "Raises:\n"
                                            "    RuntimeError(\"Operation timed out\"): an entry had no answer within timeout_secs.\n" + kTimeoutArgumentRaises + kAnswerRaises)
                                  .method<"wait_all($self)", &queue_wait_all>()
                                  .returns<std::vector<Answer>>()
                                  .stub_doc("Waits for every entry, in order, without a deadline; their answers, in queue order.\n\n"
                                            "The first failure met is raised; the answers of the other entries stay in their handles.\n"
                                            "It ends when every entry has its answer or error (the connection's end completes them\n"
                                            "all).\n\n"
                                            "Raises:\n" + kAnswerRaises)
                                  .method<"wait_next_timeout($self, timeout_secs)", &queue_wait_next_timeout>()
                                  .returns<Answer>()
                                  .stub_doc("Waits up to timeout_secs seconds for the first entry still unanswered; gives its answer.\n\n"
                                            "The entry stays in the queue (prune() removes the answered ones); the entries answered\n"
                                            "already are passed over, whatever they hold.\n\n"
                                            "Raises:\n"
                                            "    RuntimeError(\"Response has not been fulfilled yet\"): no entry is left unanswered (or\n"
                                            "        the queue is empty).\n"
                                            "    RuntimeError(\"Operation timed out\"): no answer within timeout_secs.\n" + kTimeoutArgumentRaises + kAnswerRaises)
                                  .method<"wait_next($self)", &queue_wait_next>()
                                  .returns<Answer>()
                                  .stub_doc("Waits for the first entry still unanswered, without a deadline; gives its answer.\n\n"
                                            "The entry stays in the queue (prune() removes the answered ones).\n\n"
                                            "Raises:\n"
                                            "    RuntimeError(\"Response has not been fulfilled yet\"): no entry is left unanswered (or\n"
                                            "        the queue is empty).\n" + kAnswerRaises)
                                  .method<"all_set($self)", &queue_all_set>()
                                  .stub_doc("True when every entry has its answer or error (an empty queue too); never blocks.")
                                  .method<"prune($self)", &queue_prune>()
                                  .stub_doc("Removes the entries that have their answer or error, keeping the others in order.")
                                  .method<"raise_errors($self)", &queue_raise_errors>()
                                  .stub_doc("Raises the first failure before the first entry still unanswered; never waits.\n\n"
                                            "The walk reads the entries in order and ends at the first without an answer: a failure\n"
                                            "is raised, while an entry still unanswered, or one that timed out, ends it quietly.\n"
                                            "Returns None otherwise.\n\n"
                                            "Raises:\n" + kAnswerRaises)
                                  .method<"clear($self)", &queue_clear>()
                                  .stub_doc("Removes every entry; the queue keeps its response class."));
