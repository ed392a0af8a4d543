// What the window is told of a long step of the installation, and asked: the interface that
// the progress dialog implements, for the copy, the check of the package and the removal
// of an old home alike.
#pragma once

// How far the copies of an installation have come, as the user is shown it (and, before
// them, the check of the package); `go_on`
// answers whether to carry on (false is Cancel). Once the new installation is complete,
// `completed` is said, and go_on then follows the removal of the old home (entries removed
// of all its entries), its answer no longer heeded: there is nothing left to cancel.
class Copy_watch {
public:
  virtual bool go_on(unsigned long long done, unsigned long long total) = 0;
  virtual void completed() {}
  // The package's files that no copy reads are checked against its sums once the parts are
  // in the home: between these two, go_on tells the bytes read of all to be read.
  virtual void check_begins() {}
  virtual void check_ends() {}
  // Once the new installation is complete and on the disk, the parts copied across leave the
  // working directory: from then on go_on tells the entries removed of all of theirs, its
  // answer no longer heeded, and once all are gone (all of all) the flush of their disk.
  virtual void leaving_begins() {}

protected:
  ~Copy_watch() = default;
};
