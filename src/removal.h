// The removal of an old home once the new installation is complete: entry by entry through
// directory descriptors, by a few worker threads spread over its directories, its progress
// told to the watch on the thread that called it.
#pragma once

#include "copy.h"

#include <string>

// Removes `path` with everything in it, as remove_tree does, but here entry by entry, never
// following a link, and telling `watch` every few milliseconds how many of all its entries
// are gone (counted first). `watch` is called on the calling thread only. The first failure
// stops the removal and leaves the rest where it is; `error` then says "cannot remove PATH:
// reason" or "cannot read PATH: reason".
bool remove_tree_watched(const std::string &path, Copy_watch &watch, std::string &error);
