/*
 * Installed physical memory: the page count times the page size, or 0 when sysconf cannot tell.
 */
#include "platform/SystemMemory.h"

#include <unistd.h>

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}
