// The floor of the fetch benchmark: the least a POP3 client can do. Blocking
// socket, no parsing: an answer ends at CR LF "." CR LF (dot-stuffing keeps
// that sequence out of the body). With an output folder each answer is
// written raw, status line and stuffing included, as N.raw; the driver undoes
// both when it compares.
//
//   fetch_rawclient [--window N] [--top] [--uidl-only] HOST PORT USER PASS [OUTDIR]
//
// --window N keeps N commands in flight (1: one at a time, as before), --top
// asks "TOP n 2147483647" instead of RETR (the command Quillmere uses where it
// is offered), --uidl-only sends UIDL instead of fetching (a repeat check's
// floor), --list then also LIST (what a LIST once per check would add to it).
// The session's wall time and bytes received go to standard error.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

long long received = 0;

int fail(const char* what) {
    std::fprintf(stderr, "fetch_rawclient: %s: %s\n", what,
                 errno ? std::strerror(errno) : "unexpected answer");
    return 1;
}

bool sendAll(int fd, const std::string& out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool sendLine(int fd, const std::string& line) {
    return sendAll(fd, line + "\r\n");
}

// Reads one status line; one command is in flight, so nothing follows it.
bool readLine(int fd, std::string* line) {
    line->clear();
    char buffer[512];
    while (line->size() < 2 || line->compare(line->size() - 2, 2, "\r\n") != 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received += n;
        line->append(buffer, size_t(n));
    }
    return true;
}

// Finds the ends of multi-line answers in a stream, across reads: CR LF "."
// CR LF, where the status line's CR LF counts as the first line's start.
struct EndFinder {
    int matched = 0; // bytes of "\r\n.\r\n" matched so far
    // Returns the offset just past the next end in [p, p+n), or -1.
    long next(const char* p, size_t n) {
        static const char pattern[] = "\r\n.\r\n";
        size_t i = 0;
        while (i < n) {
            if (matched == 0) {
                const void* cr = std::memchr(p + i, '\r', n - i);
                if (!cr)
                    return -1;
                i = size_t(static_cast<const char*>(cr) - p) + 1;
                matched = 1;
                continue;
            }
            const char c = p[i];
            if (c == pattern[matched]) {
                ++i;
                if (++matched == 5) {
                    matched = 0;
                    return long(i);
                }
            } else {
                // No proper prefix of the pattern but "\r" can end a mismatch.
                matched = c == '\r' ? 1 : 0;
                ++i;
            }
        }
        return -1;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    int window = 1;
    bool top = false;
    bool uidlOnly = false;
    bool list = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--window") == 0 && arg + 1 < argc)
            window = std::atoi(argv[++arg]);
        else if (std::strcmp(argv[arg], "--top") == 0)
            top = true;
        else if (std::strcmp(argv[arg], "--uidl-only") == 0)
            uidlOnly = true;
        else if (std::strcmp(argv[arg], "--list") == 0)
            list = true;
        else
            break;
    }
    const int rest = argc - arg;
    if ((rest != 4 && rest != 5) || window < 1) {
        std::fprintf(stderr,
                     "usage: %s [--window N] [--top] [--uidl-only [--list]] HOST PORT USER PASS [OUTDIR]\n",
                     argv[0]);
        return 2;
    }
    const char* host = argv[arg];
    const char* outDir = rest == 5 ? argv[arg + 4] : nullptr;
    const auto started = std::chrono::steady_clock::now();

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[arg + 1])));
    if (fd < 0 || ::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("connect");

    std::string line;
    if (!readLine(fd, &line) || line[0] != '+')
        return fail("greeting");
    if (!sendLine(fd, std::string("USER ") + argv[arg + 2]) || !readLine(fd, &line) || line[0] != '+')
        return fail("USER");
    if (!sendLine(fd, std::string("PASS ") + argv[arg + 3]) || !readLine(fd, &line) || line[0] != '+')
        return fail("PASS");
    if (!sendLine(fd, "STAT") || !readLine(fd, &line) || line.compare(0, 4, "+OK ") != 0)
        return fail("STAT");
    const long count = uidlOnly ? (list ? 2 : 1) : std::strtol(line.c_str() + 4, nullptr, 10);

    std::vector<char> buffer(1 << 20);
    EndFinder ends;
    long asked = 0;
    long answered = 0;
    const auto ask = [&](long number) {
        if (uidlOnly)
            return sendLine(fd, number == 1 ? "UIDL" : "LIST");
        const std::string n = std::to_string(number);
        return sendLine(fd, top ? "TOP " + n + " 2147483647" : "RETR " + n);
    };
    std::FILE* out = nullptr;
    const auto open = [&](long number) {
        if (!outDir)
            return true;
        const std::string path = std::string(outDir) + "/" + std::to_string(number) + ".raw";
        out = std::fopen(path.c_str(), "wb");
        return out != nullptr;
    };
    if (count > 0 && !open(1))
        return fail("open output");
    while (answered < count) {
        while (asked < count && asked - answered < window)
            if (!ask(++asked))
                return fail("send");
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return fail("receive");
        received += n;
        const char* p = buffer.data();
        size_t left = size_t(n);
        long end;
        while (left > 0 && (end = ends.next(p, left)) >= 0) {
            if (out && (std::fwrite(p, 1, size_t(end), out) != size_t(end) || std::fclose(out) != 0))
                return fail("write output");
            out = nullptr;
            p += end;
            left -= size_t(end);
            if (++answered < count && !open(answered + 1))
                return fail("open output");
            // More in flight right away, before the rest of this read is looked at.
            while (asked < count && asked - answered < window)
                if (!ask(++asked))
                    return fail("send");
        }
        if (left > 0 && out && std::fwrite(p, 1, left, out) != left)
            return fail("write output");
    }
    if (!sendLine(fd, "QUIT") || !readLine(fd, &line))
        return fail("QUIT");
    ::close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "session: %.4f s, %lld bytes received\n", seconds, received);
    return 0;
}
