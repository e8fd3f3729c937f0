// An uploaded document as the service reads it, before any Apertium program
// sees it: the multipart form it comes in, the name it is offered back
// under, the archive of an .odt or .docx, and the text of a stream and of
// HTML. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/engine/ApertiumStream.h"
#include "service/engine/Document.h"
#include "service/engine/DocumentFormat.h"
#include "service/engine/Multipart.h"

using namespace tralivo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto parts = multipartParts("multipart/form-data; boundary=\"b0und\"", input);
            if (parts) {
                for (const FormPart& part : *parts) {
                    // Data is always a piece of the body.
                    if (input.find(part.data) == std::string::npos) std::abort();
                }
            }
            break;
        }
        case 1: {
            std::string name = translatedFileName(input, "es");
            if (name.empty() || name.front() == '.' ||
                name.find_first_of(std::string("/\\\"\r\n\0", 6)) != std::string::npos) {
                std::abort();
            }
            (void)documentFormatOf(input);
            break;
        }
        case 2:
            (void)openDocument(input, (data[0] & 0x80) ? DocumentFormat::Docx : DocumentFormat::Odt);
            break;
        default: {
            (void)streamText(input);
            std::string decoded = withCharacterReferencesDecoded(input);
            if (isValidUtf8(input) && !isValidUtf8(decoded)) std::abort();
        }
    }
    return 0;
}
