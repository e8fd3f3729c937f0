#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/api/SettingsStore.h"

namespace tralivo {

// Where the account site is and where it sends the browser back to after a
// sign-in. Read from the shared settings; every key is optional.
struct AccountConfiguration {
    static constexpr const char* siteBaseURLKey = "AccountSiteBaseURL";
    static constexpr const char* returnHostKey = "AccountReturnHost";
    static constexpr const char* preProductionKey = "AccountPreProduction";
    static constexpr const char* preProductionSiteBaseURLKey = "AccountSitePreProductionBaseURL";
    static constexpr const char* preProductionReturnHostKey = "AccountPreProductionReturnHost";

    static constexpr const char* defaultSiteBaseURL = "https://account.tralivo.app";
    static constexpr const char* defaultReturnHost = "www.tralivo.app";
    static constexpr const char* defaultPreProductionSiteBaseURL = "https://account-preprod.tralivo.app";
    static constexpr const char* defaultPreProductionReturnHost = "preprod.tralivo.app";

    // "https://" + host, without a trailing slash.
    std::string siteBaseURL = defaultSiteBaseURL;
    std::string returnHost = defaultReturnHost;

    // The production site, or the pre-production one when
    // "AccountPreProduction" is true. A value that is not a non-empty text
    // falls back to its default.
    static AccountConfiguration read(SettingsStore* sharedContainer);
};

// The address a sign-in method opens in the browser. loginType: -1 sign out,
// 0 account page, 1 e-mail, 2 Facebook, 3 Google, 4 registration, 5 Apple;
// any other value gives the account page. diagnostic, when given, receives
// the method's diagnostic word (empty for the account page).
std::string accountAddress(const AccountConfiguration& configuration, std::int64_t loginType,
                           std::int64_t eventLocation, const std::string& language,
                           std::string* diagnostic = nullptr);

// Percent-encodes exactly the characters "!*'();:@&=+$,/?%#[] ".
std::string encodedReturnAddress(const std::string& address);

// What a sign-in return address carries. Absent when the address does not
// contain "RefreshToken" at all; missing query items are empty.
struct SignInReturn {
    std::string refreshToken;
    std::string state;
};
std::optional<SignInReturn> signInReturn(const std::string& address);

}  // namespace tralivo
