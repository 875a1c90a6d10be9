// Counting what a process holds, for tests and benchmarks that check that a loop leaks
// nothing: the entries of one of its /proc folders ("/proc/self/fd", "/proc/<pid>/task").
// Needs POSIX.
#pragma once

#include <dirent.h>

#include <string>

// The entries of a folder, "." and ".." left out; 0 when it cannot be read.
inline int entriesIn(const std::string& folder) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
