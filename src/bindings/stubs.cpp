// The stub writer: every class, method, property, member, variant and function of a module layout, with
// the Python types its declarations know. Only the stub generator links it; the module never calls it.
#include "bindings/stubs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace corvane::py {

namespace {

// The module of every listed class ("" for the root).
using Homes = std::map<const ClassDecl*, std::string>;

// One namer serves one stub file. Asking it for a type name also records the import or alias which
// that name needs, so its lines are complete only once the file's body has been written.
class FileNamer final : public StubNamer {
public:
    FileNamer(const std::string& package, const Homes& homes, std::string here, std::set<std::string> local)
        : package_(package), homes_(homes), here_(std::move(here)), local_(std::move(local)) {}

    // A variant is resolved first, through its sum type. Other classes are looked up by the
    // address of their declaration, so callers must pass the same object that the layout lists.
    std::string class_name(const ClassDecl& d) override {
        if (d.kind == ClassKind::Variant) return variant_name(d);
        auto home = homes_.find(&d);
        if (home == homes_.end()) return "Any";   // a class that no module holds
        if (home->second == here_) return d.name;
        // With package "pkg", a class of submodule "io" is imported from "pkg.io" and one of the
        // root from "pkg". If this file has its own `Item`, the root's `Item` becomes
        // `_root_Item`.
        const std::string from = home->second.empty() ? package_ : package_ + "." + home->second;
        // A name taken here already is imported under a private alias.
        std::string as = local_.count(d.name) ? fmt::format("_{}_{}", home->second.empty() ? "root" : home->second, d.name)
                                              : d.name;
        // The set keeps one entry however often the file names the class.
        imports_[from].insert(as == d.name ? d.name : fmt::format("{} as {}", d.name, as));
        return as;
    }

    // The name comes from the range, so equal ranges in a file share one definition: 2 to 4 gives
    // `_Ints2To4 = Literal[2, 3, 4]`. `first` must not exceed `last`, or the brackets would be
    // empty.
    std::string int_literals(std::uint64_t first, std::uint64_t last) override {
        std::string name = fmt::format("_Ints{}To{}", first, last);
        if (!aliases_.count(name)) {
            std::string text = fmt::format("{} = Literal[", name);
            for (std::uint64_t v = first; v <= last; ++v) text += fmt::format("{}{}", v == first ? "" : ", ", v);
            aliases_.emplace(name, text + "]\n");
        }
        // Callers put only this short name in their types, so a range of a thousand literals is
        // spelled out once and not in every overload.
        return name;
    }

    // The definitions of the aliases that the file's types named.
    std::string alias_lines() const {
        std::string out;
        for (const auto& [name, text] : aliases_) out += text;
        return out;
    }

    // Modules and names come out of ordered containers, so the import lines do not depend on the
    // order in which the types were asked for.
    std::string import_lines() const {
        std::string out;
        for (const auto& [from, names] : imports_) {
            std::vector<std::string> v(names.begin(), names.end());
            out += fmt::format("from {} import {}\n", from, fmt::join(v, ", "));
        }
        return out;
    }

private:
    // A variant class reached through its payload's sum type: "Sum.Variant".
    std::string variant_name(const ClassDecl& d) {
        // The sum's own name goes back through class_name, so a variant whose sum lives in another
        // module also gets the import or alias. That call cannot come back here, since the sum is
        // a ComplexEnum and not a Variant.
        for (const auto& [sum, home] : homes_) {
            if (sum->kind != ClassKind::ComplexEnum) continue;
            for (const ClassDecl::Member& m : sum->members)
                if (d.name == m.name) return class_name(*sum) + "." + d.name;
        }
        return "Any";
    }

    // Both references are kept, not copied: the package name and the homes must outlive the namer.
    const std::string& package_;
    const Homes& homes_;
    std::string here_;
    std::set<std::string> local_;
    std::map<std::string, std::set<std::string>> imports_;
    std::map<std::string, std::string> aliases_;   // name -> its definition line
};

struct Param {
    std::string name;
    std::string default_text;   // empty: required
};

// The run-time counterpart of ParameterSpec. It owns its strings and keeps the default texts,
// which ParameterSpec drops, so that a stub default can replace one.
struct TextSignature {
    std::string name;
    std::vector<Param> params;
    std::string receiver;   // "", "$self" or "$cls"
    bool varargs = false;
};

// Strips spaces and newlines at both ends but leaves tabs, and returns a copy that does not depend
// on the viewed text.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

// "read($self, n=1)" gives the name "read", the receiver "$self" and one parameter `n` with
// default "1". The receiver and the varargs items never enter `params`, which keeps its indexes in
// step with the array of stub types. A text without parentheses, the empty one included, makes
// split_signature throw.
TextSignature parse_text_signature(std::string_view sig) {
    TextSignature t;
    t.name = split_signature(sig, [&](const SignatureItem& item) {
        if (sig_equal(item.name, "$self") || sig_equal(item.name, "$cls")) t.receiver = item.name;
        else if (sig_equal(item.name, "*args") || sig_equal(item.name, "**kwargs")) t.varargs = true;
        else t.params.push_back({std::string(item.name), std::string(item.default_text)});
    });
    return t;
}

// A doc is "signature\n--\n\nbody" or the body alone.
std::pair<std::string_view, std::string_view> split_doc(std::string_view doc) {
    // The first separator counts, and its five characters belong to neither half. Both halves are
    // views into `doc`, which must outlive them.
    const std::size_t sep = doc.find("\n--\n\n");
    if (sep == std::string_view::npos) return {{}, doc};
    return {doc.substr(0, sep), doc.substr(sep + 5)};
}

// The docstring the stubs give: the runtime doc's body, then the stubs' own text.
std::string stub_doc_text(std::string_view body, const std::string& stub_doc) {
    std::string text = trimmed(body);
    const std::string more = trimmed(stub_doc);
    // The blank line goes in only between two non-empty texts, so a doc with one half missing has
    // no stray newlines.
    if (!text.empty() && !more.empty()) text += "\n\n";
    return text + more;
}

// A default written out where it is a plain literal, `...` otherwise.
std::string default_value(const std::string& text) {
    if (text == "None" || text == "True" || text == "False") return text;
    // Judged by its characters: "-1", "0.016" and "1e-05" pass, while a name such as "inf" ends as
    // `...`. An empty text is no number.
    bool number = !text.empty();
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' || c == '+')) number = false;
    if (number) return text;
    // The length check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) return text;
    return "...";
}

// A Python keyword cannot be named in a stub (a member "None" is reached through getattr only).
bool is_keyword(std::string_view name) {
    static constexpr std::string_view kKeywords[] = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue",
        "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
        "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while",
        "with", "yield"};
    for (std::string_view k : kKeywords)
        if (k == name) return true;
    return false;
}

// A declaration without a type function still gets a valid annotation.
std::string type_or_any(StubTypeFn f, StubNamer& n, StubUse use) { return f ? f(n, use) : "Any"; }

// `params`: one type per parameter, or null (all Any).
std::string param_list(const TextSignature& sig, const StubTypeFn* types, StubNamer& n, const char* first) {
    std::vector<std::string> out;
    if (first) out.emplace_back(first);
    // `types` is indexed without a bound, so a non-null array needs an entry for each parameter
    // after the receiver. With `first` "self", a parameter `n` of default "1" and an integer type,
    // the result is "self, n: int = 1".
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        const Param& p = sig.params[i];
        std::string s = p.name + ": " + type_or_any(types ? types[i] : nullptr, n, StubUse::Param);
        if (!p.default_text.empty()) s += " = " + default_value(p.default_text);
        out.push_back(std::move(s));
    }
    return fmt::format("{}", fmt::join(out, ", "));
}

// Collects the body of one stub file as text. Each type it writes is asked of the namer, so
// writing also fills in the namer's imports and aliases.
class Writer {
public:
    explicit Writer(StubNamer& n) : n_(n) {}

    // `indent` counts levels of four spaces, not columns.
    void line(int indent, std::string_view text) { out_ += std::string(4 * indent, ' ') + std::string(text) + "\n"; }

    // The docstring (when there is one) of a body at `indent`, its lines indented alike.
    void doc(int indent, std::string_view text) {
        std::string body = trimmed(text);
        // Without this a blank doc would leave an empty docstring, and a class with nothing else
        // would miss its `...` body.
        if (body.empty()) return;
        std::string escaped;
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char c = body[i];
            // A quote is escaped only where it could close the docstring: before another or at its end.
            const bool closes = c == '"' && (i + 1 == body.size() || body[i + 1] == '"');
            // Doubled so that Python reads one backslash back instead of starting an escape
            // sequence.
            if (c == '\\') escaped += "\\\\";
            else if (closes) escaped += "\\\"";
            else if (c == '\n') escaped += "\n" + std::string(4 * indent, ' ');
            else escaped += c;
        }
        // No trailing blanks on the doc's empty lines.
        for (std::size_t at; (at = escaped.find(" \n")) != std::string::npos;) escaped.erase(at, 1);
        line(indent, "\"\"\"" + escaped + "\"\"\"");
    }

    // "def ...:" with its docstring, or on one line when it has none.
    void def(int indent, const std::string& head, const std::string& doc_text) {
        // `head` must end with its colon: "def f() -> int:" becomes "def f() -> int: ..." on one
        // line.
        if (doc_text.empty()) return line(indent, head + " ...");
        line(indent, head);
        doc(indent + 1, doc_text);
        line(indent + 1, "...");
    }

    void function(int indent, const ItemDef& it, bool in_class) {
        // The signature is required here: a null doc, or one without the separator, gives an empty
        // signature and the parse throws.
        auto [sig_text, body] = split_doc(it.doc ? it.doc : "");
        TextSignature sig = parse_text_signature(sig_text);
        // A stub default replaces the signature's for the stub alone, and a name that matches no
        // parameter changes nothing. The new text still passes through default_value, so one that
        // is no plain literal is shown as `...`. Overloads bring their own parameter text and do
        // not see it.
        for (Param& p : sig.params)
            for (const auto& [name, value] : it.stub_defaults)
                if (p.name == name) p.default_text = value;
        const std::string doc_text = stub_doc_text(body, it.stub_doc);
        const char* first = nullptr;
        if (in_class && sig.receiver == "$self") {
            first = "self";
        } else if (in_class && sig.receiver == "$cls") {
            first = "cls";
            line(indent, "@classmethod");
        } else if (in_class) {
            // A class member whose signature names no receiver is static. Outside a class no
            // decorator is written.
            line(indent, "@staticmethod");
        }
        // Also serves each overload that leaves its own result empty.
        const std::string result = type_or_any(it.stub_type, n_, StubUse::Result);
        if (it.stub_overloads) {
            // Each overload carries the docstring: an editor shows the one a call picks.
            for (const StubOverload& o : it.stub_overloads(n_)) {
                line(indent, "@overload");
                def(indent, fmt::format("def {}({}{}{}) -> {}:", sig.name, first ? first : "",
                                        first && !o.params.empty() ? ", " : "", o.params,
                                        o.result.empty() ? result : o.result),
                    doc_text);
            }
            // A stub file needs no implementation after its overloads, so the plain definition is
            // left out.
            return;
        }
        std::string params = param_list(sig, it.stub_params, n_, first);
        // Either of "*args" and "**kwargs" sets the flag, and both are then written, after the
        // named parameters.
        if (sig.varargs) params += std::string(params.empty() ? "" : ", ") + "*args: Any, **kwargs: Any";
        def(indent, fmt::format("def {}({}) -> {}:", sig.name, params, result), doc_text);
    }

    void property(int indent, const ItemDef& it) {
        // The getter asks for the type as a result and the setter as a parameter: a vector of
        // integers reads as `list[int]` but can be set from a `Sequence[int]`.
        const std::string get = type_or_any(it.stub_type, n_, StubUse::Result);
        line(indent, "@property");
        def(indent, fmt::format("def {}(self) -> {}:", it.name, get), stub_doc_text({}, it.stub_doc));
        // Without a setter a type checker treats the property as read-only.
        if (it.set) {
            line(indent, fmt::format("@{}.setter", it.name));
            line(indent, fmt::format("def {}(self, value: {}) -> None: ...", it.name,
                                     type_or_any(it.stub_type, n_, StubUse::Param)));
        }
    }

    // `payload` is the type that subscripting gives; the other slots have fixed result types.
    void slot(int indent, const ItemDef& it, const std::string& payload) {
        switch (it.slot) {
            case Py_tp_str: return line(indent, "def __str__(self) -> str: ...");
            case Py_tp_repr: return line(indent, "def __repr__(self) -> str: ...");
            case Py_nb_int: return line(indent, "def __int__(self) -> int: ...");
            case Py_nb_bool: return line(indent, "def __bool__(self) -> bool: ...");
            case Py_mp_length: return line(indent, "def __len__(self) -> int: ...");
            case Py_mp_subscript: return line(indent, fmt::format("def __getitem__(self, index: int) -> {}: ...", payload));
            default: return;   // no Python name of its own (construction is __init__)
        }
    }

    void cls(int indent, const ClassDecl& d, const std::string& base = "") {
        std::string bases = base;
        if (d.type_params > 0) {
            std::vector<std::string> params;
            // Two type parameters give `Generic[_T0, _T1]`. module_stub defines those names at the
            // head of the file.
            for (std::size_t i = 0; i < d.type_params; ++i) params.push_back(type_param_name(i));
            bases += fmt::format("{}Generic[{}]", bases.empty() ? "" : ", ", fmt::join(params, ", "));
        }
        line(indent, fmt::format("class {}{}:", d.name, bases.empty() ? "" : "(" + bases + ")"));
        auto [sig_text, body] = split_doc(d.doc);
        // Taken after the class line, so that an unchanged size at the end means the body is still
        // empty.
        const std::size_t start = out_.size();
        doc(indent + 1, stub_doc_text(body, d.stub_doc));
        if (!sig_text.empty()) {
            const TextSignature sig = parse_text_signature(sig_text);
            // The name in front of a constructor's signature is the class's, so it is not used and
            // `__init__` is written instead. A class whose doc has no signature gets no `__init__`
            // here.
            line(indent + 1, fmt::format("def __init__({}) -> None: ...", param_list(sig, d.ctor_params, n_, "self")));
        }
        for (const ItemDef& it : d.items) {
            switch (it.kind) {
                case ItemKind::Method: function(indent + 1, it, true); break;
                case ItemKind::Property: property(indent + 1, it); break;
                case ItemKind::Slot: slot(indent + 1, it, "Any"); break;
                case ItemKind::ClassAttribute:
                    if (d.kind == ClassKind::ComplexEnum) break;   // the variant classes, below
                    // An annotation cannot have a keyword as its target, so such an attribute is
                    // written as a comment and the file stays parseable.
                    line(indent + 1, fmt::format("{}{}: ClassVar[{}]", is_keyword(it.name) ? "# (a keyword) " : "",
                                                 it.name, type_or_any(it.stub_type, n_, StubUse::Result)));
                    break;
            }
        }
        if (d.kind == ClassKind::ComplexEnum) {
            for (std::size_t i = 0; i < d.members.size(); ++i) {
                // Payloads run parallel to `members`; `at` throws if there are fewer of them.
                const std::string payload = type_or_any(d.variant_payloads.at(i), n_, StubUse::Result);
                // The variant derives from the class that encloses it. A stub may name a class
                // before its definition is finished, so the bare name is enough.
                line(indent + 1, fmt::format("class {}({}):", d.members[i].name, d.name));
                // Lets a pattern such as `case Sum.Variant(x)` bind the payload by position.
                line(indent + 2, "__match_args__ = (\"_0\",)");
                line(indent + 2, fmt::format("def __init__(self, _0: {}) -> None: ...",
                                             type_or_any(d.variant_payloads.at(i), n_, StubUse::Param)));
                line(indent + 2, "@property");
                line(indent + 2, fmt::format("def _0(self) -> {}: ...", payload));
                line(indent + 2, "def __len__(self) -> int: ...");
                line(indent + 2, fmt::format("def __getitem__(self, index: int) -> {}: ...", payload));
            }
        }
        // A class without any body line would be a syntax error.
        if (out_.size() == start) line(indent + 1, "...");
    }

    std::string& text() { return out_; }

private:
    StubNamer& n_;
    std::string out_;
};

std::string module_stub(const std::string& package, const Homes& homes, const std::string& here,
                        const std::vector<ModulePart>& parts, const std::vector<std::string>& submodules) {
    // The first walk must finish before any class is written: class_name looks in `local` to
    // decide whether an imported name needs an alias.
    std::set<std::string> local;
    // Starting from the submodules puts them ahead of the module's own names, the order that
    // ModuleLayout states.
    std::vector<std::string> all = submodules;
    std::size_t type_params = 0;   // the most that one class here has
    for (const ModulePart& part : parts) {
        if (part.classes)
            for (const ClassDecl* d : part.classes()) {
                local.insert(d->name), all.push_back(d->name);
                type_params = std::max<std::size_t>(type_params, d->type_params);
            }
        if (part.function) all.emplace_back(part.function()->item.name);
        if (part.value_names)
            for (const std::string& v : part.value_names()) local.insert(v), all.push_back(v);
    }
    FileNamer namer(package, homes, here, local);
    // The body is written before the head, because only then does the namer know which imports and
    // aliases the head must hold.
    Writer w(namer);
    for (const ModulePart& part : parts) {
        if (part.classes)
            for (const ClassDecl* d : part.classes()) w.cls(0, *d);
        if (part.function) w.function(0, part.function()->item, false);
        if (part.value_names)
            for (const std::string& v : part.value_names())
                w.line(0, fmt::format("{}: {}", v, part.value_type ? part.value_type(namer, v) : "Any"));
    }
    std::string head = fmt::format("# Type stubs of {}{}, written by the build from the class declarations.\n",
                                   package, here.empty() ? "" : "." + here);
    // Written whether used or not, as type texts such as "Sequence[int]" or "types.GenericAlias"
    // do not pass through the namer. A type text that uses another outside name needs its import
    // added here.
    head += "import ipaddress\nimport types\nfrom collections.abc import Sequence\n"
            "from typing import Any, ClassVar, Generic, Literal, Never, TypeVar, overload\n";
    // In a stub, importing a name as itself marks it as re-exported; a plain import would stay
    // private to the file.
    for (const std::string& s : submodules) head += fmt::format("from . import {0} as {0}\n", s);
    head += namer.import_lines();
    const std::string aliases = namer.alias_lines();
    // The aliases use `Literal`, and they follow the imports that bring it in.
    if (!aliases.empty()) head += "\n" + aliases;
    if (type_params > 0) head += "\n";
    // A default type argument (PEP 696): a generic class left unparameterized, as in `RmiHandleQueue()`, is
    // one of Any, which strict checking takes as known.
    for (std::size_t i = 0; i < type_params; ++i)
        head += fmt::format("{0} = TypeVar(\"{0}\", default=Any)\n", type_param_name(i));
    std::vector<std::string> quoted;
    for (const std::string& a : all) quoted.push_back("\"" + a + "\"");
    head += fmt::format("\n__all__ = [{}]\n\n", fmt::join(quoted, ", "));
    return head + w.text();
}

}  // namespace

std::vector<StubFile> write_stubs(const std::string& package, const ModuleLayout& layout) {
    // Filled from the whole layout before the first file is written, since any file may name a
    // class of another. The namers keep references to it.
    Homes homes;
    // `emplace` keeps the first home of a class listed twice. The keys are addresses, so
    // `classes()` must give the same declarations on each call.
    auto note = [&](const std::vector<ModulePart>& parts, const std::string& home) {
        for (const ModulePart& part : parts)
            if (part.classes)
                for (const ClassDecl* d : part.classes()) homes.emplace(d, home);
    };
    std::vector<std::string> names;
    // Noted ahead of the root, so a class that both list is at home in the submodule and the
    // root's file imports it from there.
    for (const ModuleDecl& m : layout.submodules) note(m.parts, m.name), names.emplace_back(m.name);
    note(layout.root, "");
    std::vector<StubFile> files;
    files.push_back({"__init__.pyi", module_stub(package, homes, "", layout.root, names)});
    // Submodules are one level deep, so their files list none of their own.
    for (const ModuleDecl& m : layout.submodules)
        files.push_back({std::string(m.name) + ".pyi", module_stub(package, homes, m.name, m.parts, {})});
    return files;
}

}  // namespace corvane::py
