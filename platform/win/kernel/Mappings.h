// File mappings and their views.
//
// An unnamed mapping is a memfd (paging-file backed) or a duplicate of the
// file's descriptor. A named one is a segment of the named-object store:
// paging-file backed, its data follows the header page of the segment;
// file backed, the segment records the file (device, inode, path, size) and
// every process maps that file, checked to be the same inode. A second
// CreateFileMapping with the name of an existing mapping gives that mapping
// (ERROR_ALREADY_EXISTS), whatever its own file and size.
//
// Each view is its own mmap of the object's one descriptor in the process;
// a view keeps its mapping object alive after the handles are closed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/win/kernel/Handles.h"
#include "platform/win/kernel/NamedStore.h"

namespace qmwin::internal {

struct MappingObject : KObject {
  ~MappingObject() override;
  std::shared_ptr<Segment> segment;  // named mappings
  int ownFd = -1;                    // unnamed mappings
  int fd = -1;                       // the data's descriptor (ownFd or the segment's)
  off_t dataOffset = 0;
  uint64_t size = 0;
  bool writable = true;
};

}  // namespace qmwin::internal
