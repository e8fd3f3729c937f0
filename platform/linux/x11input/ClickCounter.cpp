#include "platform/linux/x11input/ClickCounter.h"

#include <cmath>
#include <cstring>

namespace tralivo::native {

int ClickCounter::press(int button, std::uint32_t timeMs, Point at) {
    // Unsigned subtraction keeps the interval right across the clock's wrap.
    std::uint32_t interval = timeMs - lastPressTime_;
    bool continues = count_ > 0 && lastButton_ == button &&
                     interval <= static_cast<std::uint32_t>(settings_.doubleClickTimeMs) &&
                     std::abs(at.x - lastPressAt_.x) <= settings_.doubleClickDistance &&
                     std::abs(at.y - lastPressAt_.y) <= settings_.doubleClickDistance;
    count_ = continues ? count_ + 1 : 1;
    lastButton_ = button;
    lastPressTime_ = timeMs;
    lastPressAt_ = at;
    pressed_ = true;
    return count_;
}

int ClickCounter::release(int button, Point at) {
    // The release of a button other than the last one pressed ends no sequence of ours.
    if (!pressed_ || lastButton_ != button) return 1;
    pressed_ = false;
    if (std::abs(at.x - lastPressAt_.x) > settings_.doubleClickDistance ||
        std::abs(at.y - lastPressAt_.y) > settings_.doubleClickDistance) {
        count_ = 0;  // a drag: the next press starts a new sequence
        return 0;
    }
    return count_;
}

namespace {

class Reader {
public:
    Reader(const std::vector<unsigned char>& data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}
    bool has(std::size_t n) const { return pos_ + n <= data_.size(); }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        pos_ += n;
        return true;
    }
    bool pad4() { return skip((4 - pos_ % 4) % 4); }
    std::optional<std::uint32_t> u32() { return read(4); }
    std::optional<std::uint32_t> u16() { return read(2); }
    std::optional<std::uint32_t> u8() { return read(1); }
    std::optional<std::string> text(std::size_t n) {
        if (!has(n)) return std::nullopt;
        std::string s(data_.begin() + pos_, data_.begin() + pos_ + n);
        pos_ += n;
        return s;
    }

private:
    std::optional<std::uint32_t> read(std::size_t n) {
        if (!has(n)) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t byte = data_[pos_ + (bigEndian_ ? i : n - 1 - i)];
            v = (v << 8) | byte;
        }
        pos_ += n;
        return v;
    }
    const std::vector<unsigned char>& data_;
    bool bigEndian_;
    std::size_t pos_ = 0;
};

}  // namespace

ClickSettings parseXSettings(const std::vector<unsigned char>& blob) {
    ClickSettings result;
    if (blob.size() < 12 || blob[0] > 1) return result;
    Reader r(blob, blob[0] == 1);
    r.skip(4);
    r.u32();  // serial
    auto count = r.u32();
    if (!count) return result;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto type = r.u8();
        if (!type || !r.skip(1)) break;
        auto nameLength = r.u16();
        if (!nameLength) break;
        auto name = r.text(*nameLength);
        if (!name || !r.pad4() || !r.u32()) break;  // last-change serial
        if (*type == 0) {  // integer
            auto value = r.u32();
            if (!value) break;
            int v = static_cast<std::int32_t>(*value);
            // Nonsense values would make every click a double click, or none.
            if (*name == "Net/DoubleClickTime" && v > 0 && v <= 5000) result.doubleClickTimeMs = v;
            if (*name == "Net/DoubleClickDistance" && v >= 0 && v <= 200) result.doubleClickDistance = v;
        } else if (*type == 1) {  // string
            auto length = r.u32();
            if (!length || !r.skip(*length) || !r.pad4()) break;
        } else if (*type == 2) {  // colour
            if (!r.skip(8)) break;
        } else {
            break;
        }
    }
    return result;
}

}  // namespace tralivo::native
