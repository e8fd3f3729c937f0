#pragma once

namespace tralivo {

// The suite's bundle identifiers. They are the programs' addresses: a command
// notification carries its receiver's identifier as its object, and each
// running program owns the session-bus name equal to its identifier.
struct BundleIdentifier {
    static constexpr const char* mainApp = "com.quenbrook.TralivoContext.macosapp";
    static constexpr const char* quickSearch = "com.quenbrook.TralivoContext.Tralivo-Quick-Search";
    static constexpr const char* helper = "com.quenbrook.TralivoContext.macosapp.helper";
    static constexpr const char* autoLauncher = "com.quenbrook.TralivoContext.Auto-Launcher-Tralivo";
};

// Display names the diagnostics use.
struct ApplicationName {
    static constexpr const char* quickSearch = "Tralivo Quick Search";
    static constexpr const char* mainApp = "Tralivo";
};

// The main program's executable. It is installed in the same folder as the
// agent and the helper, so they find it beside their own executable; the same
// name is the fallback when launching by name.
inline constexpr const char* kMainAppExecutableName = "tralivo";

}  // namespace tralivo
