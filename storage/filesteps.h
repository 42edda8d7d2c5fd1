#pragma once
// Whom the steps that put the program's files on stable storage tell of
// each step they have done. Every write, sync and rename of the capture
// file, the journal and the files replaced whole goes through the steps of
// fileio.h, and each step done is told here: a test that installs an
// observer sees, in order, what reached the system and what reached the
// disk, which no file's contents can show. None is installed by default;
// a step then costs a call that loads one pointer, beside its system call.

namespace orv {

enum class FileStep {
    Written,      // all the bytes of a write handed to the system
    DataSynced,   // a file's data on stable storage (fdatasync)
    FileSynced,   // a file's data and size on stable storage (fsync)
    Renamed,      // a file put under a name in place of what was there
    FolderSynced, // a folder's names on stable storage
};

// One step done. A test tells the files apart by the descriptor (its path
// under /proc/self/fd), a rename by its names as the caller gave them.
struct FileStepDone {
    FileStep step;
    int fd = -1;                // the file or folder; -1 for a rename
    const char *from = nullptr; // a rename's old name
    const char *to = nullptr;   // a rename's new name
};

class FileStepObserver {
public:
    virtual ~FileStepObserver() = default;
    // Called on the thread of the step, right after it was done; a step
    // that failed is not told.
    virtual void fileStepDone(const FileStepDone &done) = 0;
};

// Installs `observer` (nullptr: none) for the whole process and returns the
// one installed before. A test installs one for its own scope.
FileStepObserver *setFileStepObserver(FileStepObserver *observer);

// Tells the observer, if one is installed, of `done`.
void tellFileStep(const FileStepDone &done);

} // namespace orv
