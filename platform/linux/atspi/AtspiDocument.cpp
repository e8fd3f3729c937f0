#include "platform/linux/atspi/AtspiDocument.h"

#include <atspi/atspi.h>

namespace tralivo::native {

std::string documentAddress(AtspiDocument* document, GError** error) {
    // One call for all attributes: asking for a missing name costs a round
    // trip too.
    GHashTable* attributes = atspi_document_get_document_attributes(document, error);
    if (!attributes || (error && *error)) {
        if (attributes) g_hash_table_unref(attributes);
        return {};
    }
    std::string address;
    for (const char* name : {"DocURL", "URI"}) {
        auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
        if (value && *value) {
            address = value;
            break;
        }
    }
    g_hash_table_unref(attributes);
    return address;
}

}  // namespace tralivo::native
