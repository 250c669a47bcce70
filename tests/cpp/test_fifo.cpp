// Fifo: order, storage kept across pops and swaps, bounded storage for a queue that never empties.
#include "platform/fifo.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using corvane::platform::Fifo;

namespace {

// Drives the queue through its public calls and judges it by what they return: values for order,
// capacity() and the address of front() for storage, and a shared_ptr's use count for release.
// Storage must outlive emptying, travel with a swap and stay small while items stream through.
// Contents are copied out by iterator so that they compare with plain vectors.
template <class T>
std::vector<T> listed(const Fifo<T>& f) {
    return std::vector<T>(f.begin(), f.end());
}

TEST(Fifo, PopsInPushOrderAcrossCompaction) {
    Fifo<int> q;
    int next_in = 0, next_out = 0;
    // Two in, one out: the front keeps moving while the queue grows, so compaction runs many times.
    for (int round = 0; round < 500; ++round) {
        q.push_back(next_in++);
        q.push_back(next_in++);
        ASSERT_EQ(q.front(), next_out++);
        q.pop_front();
    }
    // 500 rounds push 1000 numbers and pop 500, so 500 up to 999 are left.
    ASSERT_EQ(q.size(), static_cast<std::size_t>(next_in - next_out));
    while (!q.empty()) {
        ASSERT_EQ(q.front(), next_out++);
        q.pop_front();
    }
    EXPECT_EQ(next_out, next_in);
}

TEST(Fifo, AQueueThatNeverEmptiesKeepsBoundedStorage) {
    Fifo<std::string> q;
    q.push_back("first");
    for (int i = 0; i < 100000; ++i) {
        q.push_back(std::to_string(i));
        q.pop_front();
    }
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front(), "99999");
    // 100001 strings pass through with at most two held at once, so the capacity stays low only if
    // popped places are used again.
    EXPECT_LE(q.capacity(), 64u);
}

TEST(Fifo, EmptyingAndSwappingKeepTheStorage) {
    Fifo<int> a, b;
    for (int i = 0; i < 100; ++i) a.push_back(int{i});
    const int* storage = &a.front();
    while (!a.empty()) a.pop_front();
    EXPECT_GE(a.capacity(), 100u) << "emptied, the storage stays for the next pushes";
    a.push_back(7);
    EXPECT_EQ(&a.front(), storage);

    b.push_back(1);
    b.push_back(2);
    a.swap(b);
    EXPECT_EQ(listed(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(listed(b), (std::vector<int>{7}));
    EXPECT_EQ(&b.front(), storage) << "a swap moves the storage with the contents";
}

TEST(Fifo, MovedOutItemsReleaseWhatTheyHeld) {
    Fifo<std::shared_ptr<int>> q;
    auto value = std::make_shared<int>(1);
    q.push_back(std::shared_ptr<int>(value));
    q.push_back(std::make_shared<int>(2));
    std::shared_ptr<int> out = std::move(q.front());
    q.pop_front();
    out.reset();
    // The queue's reference was moved into `out` and dropped there, which leaves `value` as the
    // one owner.
    EXPECT_EQ(value.use_count(), 1) << "the popped place holds no reference";
    q.clear();
    EXPECT_TRUE(q.empty());
}

}  // namespace
