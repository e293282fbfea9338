/*
 * Asks the operating system for its available physical memory, with one system call on Windows and
 * on macOS. Elsewhere it hands the text of /proc/meminfo to the parser here and falls back to
 * counting free pages through sysconf. A failed query gives 0 on each platform, so 0 means unknown
 * to the caller.
 */
#include "common/system_memory.h"

#include <QFile>
#include <QList>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach/mach.h>
#include <unistd.h>
#elif defined(__unix__)
#include <unistd.h>
#endif

namespace montavio {

uint64_t meminfo_available_bytes(const QByteArray &meminfo) {
    uint64_t available = 0, freeKb = 0, cachedKb = 0;
    bool haveAvailable = false;
    for (const QByteArray &line : meminfo.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        // For "MemAvailable:   2048 kB" the parts are "2048" and "kB"; the number is taken as
        // kilobytes without checking the unit. Lines whose first part is no number are passed
        // over.
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const uint64_t kb = parts.isEmpty() ? 0 : parts[0].toULongLong(&ok);
        if (!ok)
            continue;
        if (key == "MemAvailable") {
            available = kb;
            haveAvailable = true;
        } else if (key == "MemFree") {
            freeKb = kb;
        } else if (key == "Cached") {
            cachedKb = kb;
        }
    }
    const uint64_t kb = haveAvailable ? available : freeKb + cachedKb;
    // Saturates instead of wrapping around; 2048 kB gives 2097152 bytes.
    return kb > UINT64_MAX / 1024 ? UINT64_MAX : kb * 1024;
}

uint64_t available_memory_bytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        return uint64_t(status.ullAvailPhys);
    return 0;
#elif defined(__APPLE__)
    vm_statistics64_data_t vm;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count) !=
        KERN_SUCCESS)
        return 0;
    return (uint64_t(vm.free_count) + uint64_t(vm.inactive_count)) * uint64_t(sysconf(_SC_PAGESIZE));
#else
    QFile f("/proc/meminfo");
    if (f.open(QIODevice::ReadOnly)) {
        // the file is small and of unknown size (procfs reports 0): read a bounded amount
        const uint64_t bytes = meminfo_available_bytes(f.read(1 << 16));
        if (bytes)
            return bytes;
    }
#if defined(_SC_AVPHYS_PAGES)
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0)
        return uint64_t(pages) * uint64_t(size);
#endif
    return 0;
#endif
}

} // namespace montavio
