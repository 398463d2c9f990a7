// TreeReadWait: bounds, on the calling thread while it lives, how long a "get" waits for the
// tree's lock (ms > 0; scopes nest and the shorter bound holds). A read that does not get the
// lock in time fails with "tree busy" and reads nothing. A thread that holds a lock already, or
// runs real-time, waits as before: it may hold the tree's lock itself.
// Thread-safety: the bound is the calling thread's own.
#pragma once

class TreeReadWait {
public:
    explicit TreeReadWait(int ms);
    ~TreeReadWait();
    TreeReadWait(TreeReadWait const&) = delete;
    TreeReadWait& operator=(TreeReadWait const&) = delete;
    // The bound in force on this thread in ms; 0 when none.
    static int current();

private:
    int mPrevious;
};
