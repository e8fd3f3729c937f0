// x11_extension_hider DISPLAY_NUMBER EXTENSION
//
// Stands between X clients and the X server on display DISPLAY_NUMBER and
// answers every question for EXTENSION with "not present": an X server
// without that extension, for extensions the server cannot switch off (Xvfb
// keeps XInput whatever it is told). It listens as a display of its own,
// prints that display's number on a line once it listens, and relays
// everything else unchanged, byte for byte.
//
// Only the X11 framing is read: the connection setup, each request's length
// (BIG-REQUESTS included) to count sequence numbers, and each reply's,
// error's and event's length. A QueryExtension request naming EXTENSION is
// remembered by its sequence number; its reply gets present = 0. Replies to
// ListExtensions lose the name.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t kQueryExtension = 98;
constexpr std::uint8_t kListExtensions = 99;
constexpr std::uint8_t kReply = 1;
constexpr std::uint8_t kGenericEvent = 35;

sockaddr_un abstractAddress(int display, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

int connectToServer(int display) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_un address = abstractAddress(display, length);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    std::snprintf(path.sun_path, sizeof(path.sun_path), "/tmp/.X11-unix/X%d", display);
    if (connect(fd, reinterpret_cast<sockaddr*>(&path), sizeof(path)) == 0) return fd;
    close(fd);
    return -1;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class Relay {
public:
    Relay(int client, int server, std::string hidden) : client_(client), server_(server), hidden_(std::move(hidden)) {}

    void run() {
        pollfd fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
        std::uint8_t chunk[65536];
        while (poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, chunk, sizeof(chunk));
                if (n <= 0) return finish();
                auto& buffer = i == 0 ? fromClient_ : fromServer_;
                buffer.insert(buffer.end(), chunk, chunk + n);
                if (!(i == 0 ? relayRequests() : relayReplies())) return finish();
            }
        }
        finish();
    }

private:
    std::uint32_t read16(const std::uint8_t* p) const { return bigEndian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
    std::uint32_t read32(const std::uint8_t* p) const {
        return bigEndian_ ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                          : (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    }
    static std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t(3); }

    // Forwards every complete unit at the front of buffer to fd; unit(data,
    // available, out) gives a unit's size, or 0 while more bytes are needed,
    // and appends what goes out in its place to out.
    template <typename Unit>
    bool forward(std::vector<std::uint8_t>& buffer, int fd, Unit unit) {
        std::size_t at = 0;
        std::vector<std::uint8_t> out;
        while (true) {
            std::size_t size = unit(buffer.data() + at, buffer.size() - at, out);
            if (size == 0 || buffer.size() - at < size) break;
            at += size;
        }
        bool ok = writeAll(fd, out.data(), out.size());
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        return ok;
    }

    void write32(std::uint8_t* p, std::uint32_t v) const {
        for (int i = 0; i < 4; ++i) p[bigEndian_ ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // The ListExtensions reply without the hidden name.
    std::vector<std::uint8_t> withoutHiddenName(const std::uint8_t* p, std::size_t size) const {
        std::vector<std::uint8_t> names;
        int count = 0;
        for (std::size_t at = 32, left = p[1]; left > 0 && at < size; --left) {
            std::size_t length = p[at];
            if (at + 1 + length > size) break;
            if (std::string(reinterpret_cast<const char*>(p + at + 1), length) != hidden_) {
                names.insert(names.end(), p + at, p + at + 1 + length);
                ++count;
            }
            at += 1 + length;
        }
        names.resize(padded(names.size()), 0);
        std::vector<std::uint8_t> reply(p, p + 32);
        reply[1] = static_cast<std::uint8_t>(count);
        write32(reply.data() + 4, static_cast<std::uint32_t>(names.size() / 4));
        reply.insert(reply.end(), names.begin(), names.end());
        return reply;
    }

    bool relayRequests() {
        return forward(fromClient_, server_,
                       [this](std::uint8_t* p, std::size_t available, std::vector<std::uint8_t>& out) -> std::size_t {
            std::size_t size = requestSize(p, available);
            if (size && available >= size) out.insert(out.end(), p, p + size);
            return size;
        });
    }

    std::size_t requestSize(std::uint8_t* p, std::size_t available) {
        {
            if (!clientSetupDone_) {
                if (available < 12) return 0;
                bigEndian_ = p[0] == 'B';
                std::size_t size = 12 + padded(read16(p + 6)) + padded(read16(p + 8));
                if (available >= size) clientSetupDone_ = true;
                return size;
            }
            if (available < 4) return 0;
            std::size_t size = read16(p + 2) * 4u;
            if (size == 0) {  // BIG-REQUESTS: the length follows
                if (available < 8) return 0;
                size = read32(p + 4) * 4u;
            }
            if (available < size) return 0;
            ++sequence_;
            if (p[0] == kQueryExtension && size >= 8) {
                std::size_t length = read16(p + 4);
                if (8 + length <= size && std::string(reinterpret_cast<char*>(p + 8), length) == hidden_)
                    hiddenQueries_.insert(sequence_);
            }
            if (p[0] == kListExtensions) extensionLists_.insert(sequence_);
            return size;
        }
    }

    bool relayReplies() {
        return forward(fromServer_, client_,
                       [this](std::uint8_t* p, std::size_t available, std::vector<std::uint8_t>& out) -> std::size_t {
            if (!serverSetupDone_) {
                if (available < 8) return 0;
                std::size_t size = 8 + read16(p + 6) * 4u;
                if (available >= size) {
                    serverSetupDone_ = true;
                    out.insert(out.end(), p, p + size);
                }
                return size;
            }
            if (available < 32) return 0;
            std::size_t size = 32;
            if (p[0] == kReply || (p[0] & 0x7f) == kGenericEvent) size += read32(p + 4) * 4u;
            if (available < size) return 0;
            const auto sequence = static_cast<std::uint16_t>(read16(p + 2));
            if (p[0] == kReply && hiddenQueries_.erase(sequence)) {
                p[8] = 0;  // present
                p[9] = p[10] = p[11] = 0;  // major opcode, first event, first error
            }
            if (p[0] == kReply && extensionLists_.erase(sequence)) {
                auto reply = withoutHiddenName(p, size);
                out.insert(out.end(), reply.begin(), reply.end());
            } else {
                out.insert(out.end(), p, p + size);
            }
            return size;
        });
    }

    void finish() {
        close(client_);
        close(server_);
    }

    int client_;
    int server_;
    std::string hidden_;
    bool bigEndian_ = false;
    bool clientSetupDone_ = false;
    bool serverSetupDone_ = false;
    std::uint16_t sequence_ = 0;
    std::set<std::uint16_t> hiddenQueries_;
    std::set<std::uint16_t> extensionLists_;
    std::vector<std::uint8_t> fromClient_, fromServer_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DISPLAY_NUMBER EXTENSION\n", argv[0]);
        return 2;
    }
    const int serverDisplay = std::atoi(argv[1]);
    const std::string hidden = argv[2];

    // The first free display number from 100 on, in the abstract namespace
    // where X clients look first.
    int listener = -1, display = 100;
    for (; display < 1000; ++display) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        sockaddr_un address = abstractAddress(display, length);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener, 16) == 0) break;
        close(listener);
        listener = -1;
    }
    if (listener < 0) {
        std::fprintf(stderr, "x11_extension_hider: no free display number\n");
        return 1;
    }
    std::printf("%d\n", display);
    std::fflush(stdout);

    while (true) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = connectToServer(serverDisplay);
        if (server < 0) {
            close(client);
            continue;
        }
        std::thread([client, server, hidden] { Relay(client, server, hidden).run(); }).detach();
    }
}
