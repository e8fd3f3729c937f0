/*
 * Builds the browser addresses for the account site and reads back what a sign-in return address
 * carries. AccountConfiguration::read picks the production or pre-production base URL and return
 * host from the shared settings. accountAddress builds a return address on that host,
 * percent-encodes it with encodedReturnAddress, and attaches it to the path of the chosen sign-in
 * method. When the browser comes back, signInReturn takes the refresh token and the state out of
 * the return address's query.
 */
#include "Tralivo/AccountAddresses.h"

#include <string_view>

namespace tralivo {

namespace {

// Each search resumes after the inserted text, so the replacement is never rescanned for the
// pattern. A "{1}" that appears twice in one template is replaced at both places.
std::string replaceAll(std::string text, std::string_view what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Falls back when there is no store, no value, a value that is not text, or empty text.
std::string textOr(SettingsStore* store, const char* key, const char* fallback) {
    if (!store) return fallback;
    auto value = store->value(key);
    if (!value || !value->isString() || value->asString()->empty()) return fallback;
    return *value->asString();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query item's value as URL components read it: percent escapes decoded,
// "+" left as it is. A malformed escape stays as written.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two more characters. A "%4" at the end is copied as written, and so is
        // "%zz", because hexDigit gives -1 for "z".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

AccountConfiguration AccountConfiguration::read(SettingsStore* sharedContainer) {
    bool preProduction = false;
    if (sharedContainer) {
        // A missing flag, or one that boolLike cannot read, means production.
        auto flag = sharedContainer->value(preProductionKey);
        if (flag) preProduction = flag->boolLike().value_or(false);
    }
    AccountConfiguration c;
    c.siteBaseURL = preProduction ? textOr(sharedContainer, preProductionSiteBaseURLKey, defaultPreProductionSiteBaseURL)
                                  : textOr(sharedContainer, siteBaseURLKey, defaultSiteBaseURL);
    c.returnHost = preProduction ? textOr(sharedContainer, preProductionReturnHostKey, defaultPreProductionReturnHost)
                                 : textOr(sharedContainer, returnHostKey, defaultReturnHost);
    while (c.siteBaseURL.ends_with('/')) c.siteBaseURL.pop_back();
    return c;
}

std::string encodedReturnAddress(const std::string& address) {
    // Every other byte, including bytes outside ASCII, passes through unchanged. For example, "a=b
    // c" becomes "a%3Db%20c".
    static constexpr std::string_view escaped = "!*'();:@&=+$,/?%#[] ";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : address) {
        if (escaped.find(c) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
            out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string accountAddress(const AccountConfiguration& configuration, std::int64_t loginType,
                           std::int64_t eventLocation, const std::string& language, std::string* diagnostic) {
    const std::string& base = configuration.siteBaseURL;
    std::string returnAddress = "https://" + configuration.returnHost +
                                "/TralivoApp/Auth?uilang={0}&origin=desktopappmac&eventLocation={1}&state={1}";
    returnAddress = replaceAll(replaceAll(returnAddress, "{0}", language), "{1}", std::to_string(eventLocation));
    // Encoding turns the return address's "&" and "=" into escapes, so its items stay one value of
    // returnUrl instead of joining the outer query.
    std::string returnQuery = "&returnUrl=" + encodedReturnAddress(returnAddress);

    std::string word;
    std::string address;
    switch (loginType) {
    case -1:
        word = "Logout";
        address = base + "/logout";
        break;
    case 1:
        word = "Login";
        address = base + "/Account/Login?lang={0}" + returnQuery + "&loginType=email";
        break;
    case 2:
        word = "FaceBook";
        address = base + "/Account/ExternalLogin?handler=Challenge&provider=Facebook&lang={0}" + returnQuery +
                  "&loginType=facebook";
        break;
    case 3:
        word = "Google";
        address = base + "/Account/ExternalLogin?handler=Challenge&provider=Google&lang={0}" + returnQuery +
                  "&loginType=google";
        break;
    case 4:
        word = "Register";
        address = base + "/Account/Register?lang={0}" + returnQuery + "&loginType=signup";
        break;
    case 5:
        word = "Apple";
        address = base + "/Account/ExternalLogin?handler=Challenge&provider=Apple&lang={0}" + returnQuery +
                  "&loginType=apple";
        break;
    // This covers 0, the account page, as well as any unknown type. The address is the bare base,
    // and the diagnostic word stays empty.
    default:
        address = base;
        break;
    }
    if (diagnostic) *diagnostic = word;
    // The language goes into the path templates only: the return address
    // already has it, and an encoded "{0}" cannot occur there.
    auto at = address.find("{0}");
    // Only a "{0}" before the return query is replaced. For addresses without "&returnUrl=", the
    // find gives npos and every "{0}" qualifies. Scanning resumes past the inserted language, so a
    // language containing "{0}" is not expanded again.
    while (at != std::string::npos && at < address.find("&returnUrl=")) {
        address.replace(at, 3, language);
        at = address.find("{0}", at + language.size());
    }
    return address;
}

std::optional<SignInReturn> signInReturn(const std::string& address) {
    // Any occurrence counts, even in a path or the fragment. Such an address still yields a
    // result, with empty fields where no matching query item exists.
    if (address.find("RefreshToken") == std::string::npos) return std::nullopt;
    SignInReturn result;
    auto queryStart = address.find('?');
    // An address with no query at all gives a present result with both fields empty.
    if (queryStart == std::string::npos) return result;
    auto queryEnd = address.find('#', queryStart);
    std::string_view query(address);
    // The query runs from after "?" up to "#" or the end. For example, "a?x=1#y" gives "x=1".
    query = query.substr(queryStart + 1, queryEnd == std::string::npos ? std::string::npos : queryEnd - queryStart - 1);
    bool haveToken = false, haveState = false;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        // Only the first item of each name is kept, and later duplicates are ignored. An item
        // without "=" gives an empty value.
        if (name == "RefreshToken" && !haveToken) {
            result.refreshToken = percentDecoded(value);
            haveToken = true;
        } else if (name == "state" && !haveState) {
            result.state = percentDecoded(value);
            haveState = true;
        }
    }
    return result;
}

}  // namespace tralivo
