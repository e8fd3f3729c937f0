/*
 * Builds an element's text with embedded objects expanded. Flattener fetches the text, and
 * appendFlattened calls back for each U+FFFC. That callback resolves the object through the
 * hypertext link at the offset and recurses into it. One Flattener counts embedded objects across
 * its whole recursion, so each flattenedText or documentSelection call makes a new one with a
 * fresh budget. documentOf climbs parents to the enclosing web document.
 */
#include "platform/linux/atspi/AtspiText.h"

#include "platform/linux/atspi/TextFlattening.h"

namespace tralivo::native::atspi {

namespace {

// Bound on the embedded objects expanded in one flattening, counted across all depths.
constexpr int kMaxEmbedded = 400;

class Flattener {
public:
    explicit Flattener(Context& c) : c_(c) {}

    // Offsets are filled only for the top element, since nested pieces pass null. An embedded
    // object takes one offset slot, and the next entry jumps by that piece's units.
    std::string text(AtspiAccessible* a, int start, int end, Part part, std::vector<long>* offsets = nullptr) {
        std::string out;
        long units = 0;
        append(a, start, end, part, out, units, offsets, 0);
        return out;
    }

private:
    void append(AtspiAccessible* a, int start, int end, Part part, std::string& out, long& units,
                std::vector<long>* offsets, int depth) {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text || c_.isUnresponsive(a)) return;
        // An end of −1 becomes the character count, so the text is read from start to its end.
        if (end < 0) end = characterCount(c_, a, text.get());
        GError* error = nullptr;
        GPtr<gchar> chars(atspi_text_get_text(text.get(), start, end, &error));
        if (error) {
            c_.takeError(error, a);
            return;
        }
        if (!chars) return;
        GRef<AtspiHypertext> hypertext;
        bool askedHypertext = false;
        // The hypertext interface is asked for on the first U+FFFC only, so text without embedded
        // objects costs no extra call.
        auto embedded = [&](int offset) -> std::optional<EmbeddedText> {
            if (!askedHypertext) {
                hypertext = GRef<AtspiHypertext>::adopt(atspi_accessible_get_hypertext_iface(a));
                askedHypertext = true;
            }
            // Nesting stops at depth 8 or after kMaxEmbedded objects. Beyond that, a U+FFFC
            // contributes nothing to the output.
            if (!hypertext || depth >= 8 || ++embedded_ > kMaxEmbedded) return std::nullopt;
            Acc child = embeddedObject(a, hypertext.get(), offset);
            if (!child) return std::nullopt;
            int childStart = 0, childEnd = -1;
            // For a selection, a child without Text is dropped. A child with Text but no selection
            // of its own is taken whole, from 0 to −1.
            if (part == Part::selected) {
                GRef<AtspiText> childText = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(child.get()));
                if (!childText) return std::nullopt;
                auto sel = ownSelection(c_, child.get(), childText.get());
                if (sel) {
                    childStart = sel->start;
                    childEnd = sel->end;
                }
            }
            EmbeddedText piece;
            // Blocks (paragraphs, headings) are separated by a line break.
            piece.block = !isInlineRole(roleOf(c_, child.get()));
            // The child's text and its UTF-16 units go into piece, for appendFlattened to add.
            append(child.get(), childStart, childEnd, part, piece.text, piece.units, nullptr, depth + 1);
            return piece;
        };
        appendFlattened(chars.get(), start, embedded, out, units, offsets);
    }

    // Looks up the link index at the offset, then the link, then the link's object 0. A negative
    // index or any error gives empty, and errors are handed to the Context.
    Acc embeddedObject(AtspiAccessible* a, AtspiHypertext* hypertext, int offset) {
        GError* error = nullptr;
        gint index = atspi_hypertext_get_link_index(hypertext, offset, &error);
        if (error || index < 0) {
            if (error) c_.takeError(error, a);
            return {};
        }
        GRef<AtspiHyperlink> link = GRef<AtspiHyperlink>::adopt(atspi_hypertext_get_link(hypertext, index, &error));
        if (error || !link) {
            if (error) c_.takeError(error, a);
            return {};
        }
        Acc object = Acc::adopt(atspi_hyperlink_get_object(link.get(), 0, &error));
        if (error) c_.takeError(error, a);
        return object;
    }

    Context& c_;
    int embedded_ = 0;
};

}  // namespace

std::string flattenedText(Context& c, AtspiAccessible* a, int start, int end, Part part, std::vector<long>* offsets) {
    return Flattener(c).text(a, start, end, part, offsets);
}

// Climbs at most kMaxDepth parents. Reaching an application, a window or an invalid role first
// means the element lies in no web document.
Acc documentOf(Context& c, const Acc& a) {
    Acc e = a;
    for (int i = 0; e && i < kMaxDepth; ++i) {
        AtspiRole r = roleOf(c, e.get());
        if (r == ATSPI_ROLE_DOCUMENT_WEB) return e;
        if (r == ATSPI_ROLE_APPLICATION || r == ATSPI_ROLE_INVALID || isWindowRole(r)) return {};
        e = parentOf(c, e.get());
    }
    return {};
}

// Empty when the document has no Text interface or no selection.
std::string documentSelection(Context& c, AtspiAccessible* document) {
    GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(document));
    if (!text) return {};
    auto sel = ownSelection(c, document, text.get());
    if (!sel) return {};
    return Flattener(c).text(document, sel->start, sel->end, Part::selected);
}

}  // namespace tralivo::native::atspi
