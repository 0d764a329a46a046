/*
 * Creates a uniquely named directory, can put a tmpfs on it, and on destruction detaches the mount
 * before deleting the tree, ignoring file system errors during that cleanup.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

TempDir::TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/") + tag + ".XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Unmounting comes first so that the steps below work on the plain directory; the lazy detach
    // succeeds even while a file on the mount is open.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Make everything removable again, whatever a test did to its modes; a
    // link is left alone, not what it points to.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

bool TempDir::MountTmpfs(const std::string& options) {
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = true;
    return true;
}

bool TempDir::RemountReadOnly() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}
