#pragma once
// The machine's available physical memory, as the operating system reports it. Searches
// whose size is unbounded (the salesman's branch and bound, the STRONG label storage) cap
// themselves by it.
#include <QByteArray>

#include <cstdint>

namespace montavio {

// Available physical memory in bytes; 0 when the system does not tell.
uint64_t available_memory_bytes();

// The MemAvailable figure of a /proc/meminfo text in bytes (MemFree + Cached on kernels that
// lack it); 0 when the text holds neither.
uint64_t meminfo_available_bytes(const QByteArray &meminfo);

} // namespace montavio
