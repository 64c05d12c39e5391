#pragma once

// Lowers a resource limit of this process for one scope and puts it back on
// every way out, a failed check's early return included, so that no later
// test runs under it. POSIX only; Windows has no such per-process limits (job
// objects come closest).
#include <csignal>
#include <sys/resource.h>

class ResourceLimit {
public:
    // Sets the soft limit of resource to value; ok() tells whether it took.
    ResourceLimit(int resource, rlim_t value) : m_resource(resource) {
        if (::getrlimit(m_resource, &m_saved) != 0)
            return;
        rlimit lowered = m_saved;
        lowered.rlim_cur = value;
        m_set = ::setrlimit(m_resource, &lowered) == 0;
    }
    ~ResourceLimit() {
        if (m_set)
            ::setrlimit(m_resource, &m_saved);
    }
    ResourceLimit(const ResourceLimit&) = delete;
    ResourceLimit& operator=(const ResourceLimit&) = delete;

    bool ok() const { return m_set; }

private:
    int m_resource;
    rlimit m_saved{};
    bool m_set = false;
};

// A file-size limit: a write beyond it fails with EFBIG instead of killing the
// process with SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : m_handler(std::signal(SIGXFSZ, SIG_IGN)), m_limit(RLIMIT_FSIZE, bytes) {}
    ~FileSizeLimit() { std::signal(SIGXFSZ, m_handler); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return m_limit.ok(); }

private:
    void (*m_handler)(int);
    ResourceLimit m_limit;
};
