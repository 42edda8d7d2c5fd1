#include "storage/filesteps.h"

#include <atomic>

namespace orv {

namespace {

// Read by every step, from whichever thread writes a file.
std::atomic<FileStepObserver *> g_observer{nullptr};

} // namespace

FileStepObserver *setFileStepObserver(FileStepObserver *observer)
{
    return g_observer.exchange(observer);
}

void tellFileStep(const FileStepDone &done)
{
    if (FileStepObserver *observer = g_observer.load(std::memory_order_acquire))
        observer->fileStepDone(done);
}

} // namespace orv
