// A full file system for a test. Where the test may mount one (root, or a
// container that allows it), a 256 KiB tmpfs is mounted on an empty folder and
// filled to its last page on fill(); elsewhere fill() makes the data writes of
// the agent's file writer fail as on a full disk, through its test seam. Either
// way a test writes its "old" files first, then fills the disk.
#pragma once

#include <QString>

namespace testsupport {

class FullDisk {
public:
    enum class Kind { mounted, injected };

    // Mounts on folder (which must be empty) unless kind is injected or the
    // mount is refused.
    explicit FullDisk(const QString& folder, Kind wanted = Kind::mounted);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    Kind kind() const { return kind_; }
    void fill();
    // Frees what fill() took: writes succeed again.
    void makeRoom();
    // Turns the file system read-only: remounted so where mounted, else its
    // removals fail as on a read-only file system (EROFS).
    void makeReadOnly();

    // Whether this process may mount a tmpfs at all.
    static bool canMount();

private:
    QString folder_;
    Kind kind_ = Kind::injected;
};

} // namespace testsupport
