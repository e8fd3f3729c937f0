#pragma once

// The clipboard's data as it travels between X clients: which targets hold
// content, text in the encodings of the text targets, and property data in
// wire units and in the units Xlib hands over. No X connection needed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tralivo::native::clipboard {

using Bytes = std::vector<std::uint8_t>;

// Targets that describe or act on the selection instead of holding content.
bool isMetaTarget(const std::string& name);

// The text targets that stand for kPasteboardTypeString, in the order reading prefers.
const std::vector<std::string>& textTargets();

// ISO Latin-1 (the STRING target) to UTF-8, and back; characters outside
// Latin-1, and malformed UTF-8, become '?'.
std::string latin1ToUtf8(const Bytes& in);
Bytes utf8ToLatin1(const Bytes& in);

// A property value as it travels: type (an atom), format and the data in wire
// units (format 32 data as 32-bit numbers, not as C longs).
struct PropertyValue {
    unsigned long type = 0;
    int format = 8;
    Bytes data;
};

// Xlib hands format-32 data as longs; the wire and our storage use 32 bits.
Bytes fromXlibUnits(const unsigned char* data, unsigned long nitems, int format);

// size bytes of a PropertyValue's data from offset, in the form
// XChangeProperty takes, with its element count.
struct XlibData {
    std::vector<long> longs;
    const unsigned char* pointer = nullptr;
    int elements = 0;
};
XlibData toXlibUnits(const PropertyValue& value, std::size_t offset, std::size_t size);

}  // namespace tralivo::native::clipboard
