// Shared ownership: data block on demand, strong and weak lifetimes, refusal after the last
// release, self-assignment and assignment through an owned handle, direct deletion seen by weak
// handles, over-release, and concurrent first references / lock against last release.
#include "system/RefCounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Tavo::RefCounted;
using Tavo::RefCountedData;
using Tavo::SharedPtr;
using Tavo::WeakPtr;

std::atomic<int> gAlive{0};

struct Probe : RefCounted {
    Probe() { ++gAlive; }
    Probe(Probe const& other) : RefCounted(other) { ++gAlive; }
    Probe& operator=(Probe const&) = default;
    ~Probe() override { --gAlive; }
    SharedPtr<Probe> next;
    int value = 0;
};
struct Special : Probe {
    int extra = 3;
};

class RefCountedTest : public ::testing::Test {
protected:
    void SetUp() override { gAlive = 0; }
    void TearDown() override { EXPECT_EQ(gAlive.load(), 0) << "objects leaked"; }
};

TEST_F(RefCountedTest, FirstStrongReferenceMakesTheBlockAndLastReleaseDeletes)
{
    Probe* raw = new Probe;
    EXPECT_FALSE(raw->hasRefCountedData());  // never shared: no block
    SharedPtr<Probe> p(raw);
    ASSERT_TRUE(raw->hasRefCountedData());
    RefCountedData* block = raw->getRefCountedData().get();
    EXPECT_EQ(block->getSharedCount(), 1);
    EXPECT_EQ(block->getReferenceCount(), 1);
    {
        SharedPtr<Probe> q = p;
        EXPECT_EQ(raw->getRefCount(), 2);
    }
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(gAlive.load(), 1);
    p.release();
    EXPECT_FALSE(p);
    EXPECT_EQ(gAlive.load(), 0);
}

TEST_F(RefCountedTest, WeakHandleKeepsTheBlockButNotTheObject)
{
    SharedPtr<Probe> p(new Probe);
    WeakPtr<Probe> w(p);
    SharedPtr<RefCountedData> block = w.getData();  // observe the block from outside
    EXPECT_EQ(block->getSharedCount(), 3);           // object's own, the weak, ours
    {
        SharedPtr<Probe> locked = w.lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked.get(), p.get());
        EXPECT_EQ(p->getRefCount(), 2);
    }
    EXPECT_TRUE(w);
    p.release();
    EXPECT_EQ(gAlive.load(), 0);
    EXPECT_EQ(block->getSharedCount(), 2);  // the weak and ours remain
    EXPECT_TRUE(block->isReferenceDestroyed());
    EXPECT_EQ(block->getReference(), nullptr);
    EXPECT_FALSE(w);
    EXPECT_FALSE(w.lock());
    EXPECT_FALSE(w.getData());  // emptied by the failed lock
    EXPECT_EQ(block->getSharedCount(), 1);
}

TEST_F(RefCountedTest, NoStrongReferenceAfterTheCountReachedZero)
{
    SharedPtr<Probe> p(new Probe);
    SharedPtr<RefCountedData> block = p->getRefCountedData();
    p.release();
    EXPECT_FALSE(block->increaseDataRefCount());
    EXPECT_EQ(block->getReferenceCount(), 0);
}

TEST_F(RefCountedTest, OverReleaseIsRefusedAndDeletesNothing)
{
    Probe* raw = new Probe;
    SharedPtr<Probe> p(raw);
    EXPECT_EQ(raw->decreaseRefCount(), 0);  // a stray manual release takes the count to 0...
    EXPECT_EQ(raw->decreaseRefCount(), -1); // ...a second one is refused: never a second delete
    EXPECT_EQ(raw->getRefCount(), 0);
    // The handle's own release is now an over-release too: refused, so the object is ours.
    p.release();
    EXPECT_EQ(gAlive.load(), 1);
    delete raw;
}

TEST_F(RefCountedTest, CopiedObjectStartsWithoutABlock)
{
    SharedPtr<Probe> p(new Probe);
    Probe copy(*p);
    EXPECT_FALSE(copy.hasRefCountedData());
    *p = copy;  // assignment keeps the target's block
    EXPECT_EQ(p->getRefCount(), 1);
}

TEST_F(RefCountedTest, SelfAssignmentKeepsTheObject)
{
    SharedPtr<Probe> p(new Probe);
    SharedPtr<Probe>& alias = p;
    p = alias;
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getRefCount(), 1);
    p = p.get();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getRefCount(), 1);

    WeakPtr<Probe> w(p);
    WeakPtr<Probe>& walias = w;
    w = walias;
    EXPECT_TRUE(w.lock());
    w = p;
    EXPECT_TRUE(w.lock());
}

TEST_F(RefCountedTest, AssignmentFromAHandleTheOldObjectOwns)
{
    SharedPtr<Probe> head(new Probe);
    head->next = new Probe;
    head->next->value = 2;
    head = head->next;  // deletes the old head, which owned the source handle
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value, 2);
    EXPECT_EQ(head->getRefCount(), 1);
    EXPECT_EQ(gAlive.load(), 1);
}

TEST_F(RefCountedTest, ConversionsToABase)
{
    SharedPtr<Special> s(new Special);
    SharedPtr<Probe> base = s;
    EXPECT_EQ(s->getRefCount(), 2);
    WeakPtr<Special> ws(s);
    WeakPtr<Probe> wb = ws;
    s.release();
    SharedPtr<Probe> locked = wb.lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(static_cast<Special*>(locked.get())->extra, 3);
}

TEST_F(RefCountedTest, DirectDeletionIsSeenByWeakHandles)
{
    WeakPtr<Probe> w;
    {
        Probe local;  // never owned by a SharedPtr
        w = WeakPtr<Probe>(&local);
        EXPECT_TRUE(w);
    }
    // The object is gone without a last strong release: the handle must not give it back.
    EXPECT_FALSE(w);
    EXPECT_FALSE(w.lock());
}

TEST_F(RefCountedTest, ConcurrentFirstReferencesMakeOneBlock)
{
    const int kObjects = 200;
    U64 before = Memory::getTrackedCount("RefCounted's Data");
    for (int i = 0; i < kObjects; ++i) {
        Probe* raw = new Probe;
        SharedPtr<Probe> a, b;
        std::atomic<bool> go{false};
        std::thread t1([&] {
            while (!go) {
            }
            a = raw;
        });
        std::thread t2([&] {
            while (!go) {
            }
            b = raw;
        });
        go = true;
        t1.join();
        t2.join();
        EXPECT_EQ(raw->getRefCount(), 2);
        EXPECT_EQ(raw->getRefCountedData()->getSharedCount(), 1);
    }
    EXPECT_EQ(Memory::getTrackedCount("RefCounted's Data") - before, U64(kObjects));
}

TEST_F(RefCountedTest, LockRacingTheLastReleaseNeverGivesAGoneObject)
{
    for (int round = 0; round < 200; ++round) {
        SharedPtr<Probe> p(new Probe);
        p->value = 11;
        WeakPtr<Probe> w(p);
        std::atomic<bool> go{false};
        std::thread locker([&] {
            while (!go) {
            }
            for (int i = 0; i < 50; ++i) {
                SharedPtr<Probe> l = w.lock();
                if (!l) break;
                EXPECT_EQ(l->value, 11);
            }
        });
        go = true;
        p.release();
        locker.join();
        EXPECT_FALSE(w.lock());
    }
}

}  // namespace
