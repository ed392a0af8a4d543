// Copying a payload directory to another place, as `mv` leaves it across file systems, with
// a few worker threads, reporting how far it has come and ready to stop at any moment.
#pragma once

#include "copy_progress.h"

#include <string>

// "user.x could not be kept on the copy of PATH: REASON", with the entries more.
std::string described(const Attribute_lost &lost);

// Copies the tree at `from` (a directory, or a link to one: then what it leads to) to the new
// path `to`: directories, files, links, fifos, devices and sockets, with their extended
// attributes (ACLs and capabilities), modes and times (and owners, when run as root); files
// hard-linked to each other are copied once and linked again, and files' holes stay holes
// (see file_copy.h). Every entry of the copy but a link loses the write bits of group and
// others (installed_mode in modes.h), and directories stay writable by their owner, so that
// the installation remains the user's alone to change and to remove. Links inside are copied as
// links, never followed. An attribute that cannot be kept is added to progress.not_kept.
// The files' contents are on the disk when it returns (their names and sizes wait for a
// flush of the file system). `progress.done` grows by the bytes written, data only. False
// with the reason on a failure (also one writing to the disk) or a stop, leaving what was
// copied so far.
bool copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
               std::string &error);
