/*
 * Installed physical memory from GlobalMemoryStatusEx, or 0 when the call fails.
 */
#include "platform/SystemMemory.h"

#include <windows.h>

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}
