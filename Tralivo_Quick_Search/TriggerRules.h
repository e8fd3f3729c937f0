#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tralivo {

// The application lists the trigger pipeline decides by, as bundle
// identifiers of the known applications (their Linux programs map onto
// these identifiers), each in its fixed order.
struct ApplicationLists {
    std::vector<std::string> supportedApplications;
    std::vector<std::string> manualAccessibilityApplications;
    std::vector<std::string> copyFallbackApplications;
    std::vector<std::string> textMarkerApplications;
    std::vector<std::string> browserApplications;
    std::vector<std::string> alwaysWritingApplications;
    std::vector<std::string> alwaysReadingApplications;

    static const ApplicationLists& shared();
    static bool contains(const std::vector<std::string>& list, std::string_view bundleId);
};

// The suite's own web site: nothing is offered on its pages.
inline constexpr const char* kMakerSiteDomain = "tralivo.com";

// Page addresses on which nothing is offered.
bool matchesIgnoredSitePatterns(std::string_view pageURL);
// Search and reference sites, where a double click shows the icon rather
// than opening the popup.
bool matchesSearchSitePatterns(std::string_view pageURL);

// The languages the writer screen corrects.
inline constexpr const char* kWriterLanguages[] = {"en", "fr", "es", "it"};
bool isWriterLanguage(std::string_view code);

}  // namespace tralivo
