// DirtyObject: the one-shot job that announces a changed object through a notification center.
// Queued once on the center's worker; it deletes itself when it has run, or when the queue
// frees it without running it (release).
// Thread-safety: made on the announcing thread, run on the worker; never shared otherwise.
// Ownership: owns its text; does not own the center, which outlives its worker's jobs.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class NotificationCenter;

class DirtyObject {
public:
    // center: the center whose worker runs the job; null asks the published one when it runs.
    explicit DirtyObject(String const& url, NotificationCenter* center = nullptr);

    // One notification pass for objectURL (-1 without a center), then deletes the job.
    Status doSetObjectAsDirty();
    // Deletes the job without running it.
    void release();

    String objectURL;
    NotificationCenter* center;
};
