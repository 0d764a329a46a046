// A fresh directory under /tmp for a test's files, removed with everything
// in it, and anything mounted on it, when the object goes.
#pragma once
#include <string>

class TempDir {
public:
    explicit TempDir(const char* tag = "sbl-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs of the given options on this directory. False when the
    // machine does not allow it (the caller skips).
    bool MountTmpfs(const std::string& options);
    // Mounts it again read-only (the medium write-protected).
    bool RemountReadOnly();

private:
    std::string path_;
    bool mounted_ = false;
};
