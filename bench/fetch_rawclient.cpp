// The floor of the fetch benchmark: the least a POP3 client can do. Blocking
// socket, one RETR in flight, no parsing: a message ends when what arrived so
// far ends with CR LF "." CR LF (dot-stuffing keeps that sequence out of the
// body). With an output folder each RETR answer is written raw, status line
// and stuffing included, as N.raw; the driver undoes both when it compares.
//
//   fetch_rawclient HOST PORT USER PASS [OUTDIR]
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "fetch_rawclient: %s: %s\n", what,
                 errno ? std::strerror(errno) : "unexpected answer");
    return 1;
}

bool sendLine(int fd, const std::string& line) {
    const std::string out = line + "\r\n";
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads one status line; bytes past it would be a protocol error here, since
// one command is in flight at a time.
bool readLine(int fd, std::string* line) {
    line->clear();
    char buffer[512];
    while (line->size() < 2 || line->compare(line->size() - 2, 2, "\r\n") != 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        line->append(buffer, size_t(n));
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASS [OUTDIR]\n", argv[0]);
        return 2;
    }
    const char* outDir = argc == 6 ? argv[5] : nullptr;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[2])));
    if (fd < 0 || ::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("connect");

    std::string line;
    if (!readLine(fd, &line) || line[0] != '+')
        return fail("greeting");
    if (!sendLine(fd, std::string("USER ") + argv[3]) || !readLine(fd, &line) || line[0] != '+')
        return fail("USER");
    if (!sendLine(fd, std::string("PASS ") + argv[4]) || !readLine(fd, &line) || line[0] != '+')
        return fail("PASS");
    if (!sendLine(fd, "STAT") || !readLine(fd, &line) || line.compare(0, 4, "+OK ") != 0)
        return fail("STAT");
    const long count = std::strtol(line.c_str() + 4, nullptr, 10);

    std::vector<char> buffer(1 << 20);
    for (long number = 1; number <= count; ++number) {
        if (!sendLine(fd, "RETR " + std::to_string(number)))
            return fail("RETR");
        std::FILE* out = nullptr;
        if (outDir) {
            const std::string path = std::string(outDir) + "/" + std::to_string(number) + ".raw";
            out = std::fopen(path.c_str(), "wb");
            if (!out)
                return fail("open output");
        }
        // The last five bytes seen, across reads.
        char tail[5] = {0, 0, 0, 0, 0};
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return fail("receive");
            if (out && std::fwrite(buffer.data(), 1, size_t(n), out) != size_t(n))
                return fail("write output");
            if (n >= 5) {
                std::memcpy(tail, buffer.data() + n - 5, 5);
            } else {
                std::memmove(tail, tail + n, size_t(5 - n));
                std::memcpy(tail + 5 - n, buffer.data(), size_t(n));
            }
            if (std::memcmp(tail, "\r\n.\r\n", 5) == 0)
                break;
        }
        if (out)
            std::fclose(out);
    }
    if (!sendLine(fd, "QUIT") || !readLine(fd, &line))
        return fail("QUIT");
    ::close(fd);
    return 0;
}
