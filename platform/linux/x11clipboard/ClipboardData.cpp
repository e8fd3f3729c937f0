/*
 * Conversions of clipboard data that need no connection: telling content targets from meta
 * targets, translating between Latin-1 and UTF-8 for the STRING target, and repacking format-32
 * property data between the C longs Xlib uses and the four-byte units the rest of the code stores.
 */
#include "platform/linux/x11clipboard/ClipboardData.h"

#include <cstring>
#include <set>

namespace tralivo::native::clipboard {

bool isMetaTarget(const std::string& name) {
    static const std::set<std::string> meta = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
    // A prefix match, so every name starting with INSERT_ counts as meta, as well as the five
    // listed names.
    return meta.count(name) || name.rfind("INSERT_", 0) == 0;
}

const std::vector<std::string>& textTargets() {
    static const std::vector<std::string> names = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                                   "text/plain"};
    return names;
}

std::string latin1ToUtf8(const Bytes& in) {
    std::string out;
    for (std::uint8_t c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Bytes 0x80 to 0xFF become two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0|3) and 0xA9
            // (0x80|0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Bytes utf8ToLatin1(const Bytes& in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size();) {
        std::uint8_t c = in[i++];
        std::uint32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            out.push_back('?');  // a stray continuation byte or an invalid lead
            continue;
        }
        int read = 0;
        // Continuation bytes are taken only while they have the 10xxxxxx pattern, so a broken
        // sequence stops early and the next lead byte is decoded on its own.
        for (; read < extra && i < in.size() && (in[i] & 0xC0) == 0x80; ++read, ++i) cp = (cp << 6) | (in[i] & 0x3F);
        // A cut-off sequence and an overlong form are not characters.
        bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (read < extra || overlong) {
            out.push_back('?');
            continue;
        }
        // Code points above 0xFF have no Latin-1 byte: C3 A9 decodes to 0xE9 and is kept, while E2
        // 82 AC decodes to 0x20AC and becomes '?'.
        out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    }
    return out;
}

Bytes fromXlibUnits(const unsigned char* data, unsigned long nitems, int format) {
    Bytes out;
    if (format == 32) {
        // Xlib returns each format-32 item as a C long, so each is narrowed to 32 bits and stored
        // as four bytes in native order.
        const long* longs = reinterpret_cast<const long*>(data);
        out.resize(nitems * 4);
        for (unsigned long i = 0; i < nitems; ++i) {
            std::uint32_t v = static_cast<std::uint32_t>(longs[i]);
            std::memcpy(&out[i * 4], &v, 4);
        }
    } else {
        // For formats 8 and 16 the buffer already holds nitems units of format/8 bytes each, so it
        // is copied as it is.
        std::size_t size = nitems * (format / 8);
        out.assign(data, data + size);
    }
    return out;
}

XlibData toXlibUnits(const PropertyValue& value, std::size_t offset, std::size_t size) {
    XlibData out;
    if (value.format == 32) {
        // size is in bytes; bytes at the end that do not fill a whole 32-bit unit are left out.
        std::size_t n = size / 4;
        out.longs.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, &value.data[offset + i * 4], 4);
            out.longs[i] = static_cast<long>(v);
        }
        // pointer points into out.longs, so the returned XlibData must stay alive until
        // XChangeProperty has used it.
        out.pointer = reinterpret_cast<const unsigned char*>(out.longs.data());
        out.elements = static_cast<int>(n);
    } else {
        // Formats 8 and 16 point straight into value.data, so the PropertyValue must outlive the
        // result.
        out.pointer = value.data.data() + offset;
        out.elements = static_cast<int>(size / (value.format / 8));
    }
    return out;
}

}  // namespace tralivo::native::clipboard
