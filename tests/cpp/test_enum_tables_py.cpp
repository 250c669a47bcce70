// The Python members of every simple enum against its native name table, at compile time and in the declarations.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hmi/classes.hpp"
#include "hspo/classes.hpp"
#include "rmi/classes.hpp"
#include "root_classes.hpp"
#include "stmo/classes.hpp"

namespace {

using namespace corvane;

template <class T>
constexpr bool table_fits_if_enum() {
    if constexpr (std::is_enum_v<T>) return platform::HasEnumTable<T> && py::enum_table_fits_python<T>();
    else return true;
}
template <class... T>
constexpr bool listed_tables_fit(py::ClassList<T...>*) {
    return (table_fits_if_enum<T>() && ...);
}
template <class List>
constexpr bool tables_fit = listed_tables_fit(static_cast<List*>(nullptr));

static_assert(tables_fit<py::lists::hmi>);
static_assert(tables_fit<py::lists::rmi>);
static_assert(tables_fit<py::lists::stmo>);
static_assert(tables_fit<py::lists::hspo>);
static_assert(tables_fit<py::lists::root>);
static_assert(py::enum_table_fits_python<rmi::PalletizingMode>());

// What the check refuses: a repeated name, a repeated number, a number the member records cannot hold.
enum class TwiceNamed : uint8_t { A = 0, B = 1 };
enum class TwiceNumbered : uint8_t { A = 0, B = 0 };
enum class TooLarge : uint32_t { A = 0, B = 70000 };

}  // namespace

CORVANE_ENUM_TABLE(TwiceNamed, {"A", E::A}, {"A", E::B});
CORVANE_ENUM_TABLE(TwiceNumbered, {"A", E::A}, {"B", E::B});
CORVANE_ENUM_TABLE(TooLarge, {"A", E::A}, {"B", E::B});

static_assert(!corvane::py::enum_table_fits_python<TwiceNamed>());
static_assert(!corvane::py::enum_table_fits_python<TwiceNumbered>());
static_assert(!corvane::py::enum_table_fits_python<TooLarge>());

namespace {

struct Mismatch {
    std::string enum_name;
    std::string what;
};

// Every listed simple enum: its declaration's members, in order, are its table's names and numbers,
// and the native text form names each member as Python does.
template <class E>
void compare_members(std::vector<Mismatch>& out) {
    const py::ClassDecl& d = py::decl<E>();
    const auto table = platform::enum_entries<E>();
    if (d.members.size() != table.size()) {
        out.push_back({d.name, "member count"});
        return;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (std::string_view(d.members[i].name) != table[i].name) out.push_back({d.name, table[i].name});
        if (d.members[i].number != platform::enum_number(table[i].value)) out.push_back({d.name, table[i].name});
        if (platform::enum_name(table[i].value) != d.members[i].name) out.push_back({d.name, table[i].name});
    }
}

template <class T>
void compare_if_enum(std::vector<Mismatch>& out, std::size_t& enums) {
    if constexpr (std::is_enum_v<T>) {
        compare_members<T>(out);
        ++enums;
    }
}

template <class... T>
void compare_listed(py::ClassList<T...>*, std::vector<Mismatch>& out, std::size_t& enums) {
    (compare_if_enum<T>(out, enums), ...);
}

TEST(EnumTables, PythonMembersAreTheNativeTables) {
    std::vector<Mismatch> mismatches;
    std::size_t enums = 0;
    compare_listed(static_cast<py::lists::hmi*>(nullptr), mismatches, enums);
    compare_listed(static_cast<py::lists::rmi*>(nullptr), mismatches, enums);
    compare_listed(static_cast<py::lists::stmo*>(nullptr), mismatches, enums);
    compare_listed(static_cast<py::lists::root*>(nullptr), mismatches, enums);
    compare_members<rmi::PalletizingMode>(mismatches);
    ++enums;
    for (const Mismatch& m : mismatches) ADD_FAILURE() << m.enum_name << ": " << m.what;
    EXPECT_EQ(enums, 23u);   // every simple enum of the library
}

}  // namespace
