#pragma once
// Files of the source and build trees that a test program reads or runs, found at run time from the
// program's own place, so that no absolute path of the tree is compiled into it (a clone in another
// folder then compiles the same text, which the compiler cache serves). The build defines each
// path relative to the tree's root (varnello_tree_paths in cmake/Varnello.cmake) and
// VARNELLO_SOURCE_FROM_BUILD, the tree's root seen from the build folder.
// Failure mode: a program moved out of its build folder, or a build folder reached through a
// symbolic link, finds no CMakeCache.txt above it, or the wrong tree: treePath throws in the first
// case; in the second the files it names do not exist, which the tests report as they read them.
// Threading: none; each call reads /proc/self/exe and the folders above it.

#include <filesystem>
#include <stdexcept>
#include <string>

#ifndef VARNELLO_SOURCE_FROM_BUILD
#error "VARNELLO_SOURCE_FROM_BUILD must give the source tree's root relative to the build folder"
#endif

namespace varnello::test_support {

/// The build folder that holds the running program: the nearest folder above it with a CMakeCache.txt.
inline std::filesystem::path buildFolder() {
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe");
    for (std::filesystem::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt")) {
            return folder;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    throw std::runtime_error("no build folder (CMakeCache.txt) above " + program.string());
}

/// The absolute path of a file given relative to the source tree's root (an absolute path, of a
/// file outside the tree, is returned as it is).
inline std::string treePath(const std::string& relative) {
    if (std::filesystem::path(relative).is_absolute()) {
        return relative;
    }
    return (buildFolder() / VARNELLO_SOURCE_FROM_BUILD / relative).lexically_normal().string();
}

}  // namespace varnello::test_support
