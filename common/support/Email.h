#pragma once

#include <string>

#include "platform/api/Workspace.h"

namespace tralivo {

// Opens the user's mail program with a new message, through a mailto:
// address handed to the desktop's default handler.
class Email {
public:
    explicit Email(Workspace& workspace) : workspace_(workspace) {}

    // True when the desktop took the address; when it did not, nothing happens.
    bool send(const std::string& recipient, const std::string& subject, const std::string& body);

    // The address for such a message: every part percent-encoded as RFC 6068
    // asks (only unreserved characters stay; the recipient keeps its last "@"),
    // line breaks of the body as CR LF, empty fields left out.
    static std::string mailtoURL(const std::string& recipient, const std::string& subject, const std::string& body);

private:
    Workspace& workspace_;
};

}  // namespace tralivo
