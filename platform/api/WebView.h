#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/Value.h"

namespace tralivo {

// A key press as the web view is about to receive it.
struct WebKeyPress {
    // The key's name as X11 and GDK spell it ("Escape", "a", "Return").
    std::string keyName;
    bool operator==(const WebKeyPress&) const = default;
};

// One embedded web view showing a local page, with the bridge both ways:
// the page posts messages to named handlers, the host evaluates script in the
// page. Set it up (preferences, user scripts, handlers) before loading.
// Main-thread object; every callback arrives on the main thread.
class WebView {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The page called window.webkit.messageHandlers.<handler>.postMessage(body).
        // The body arrives as its JSON reading (integers stay integers; null
        // and undefined are absent, also inside objects and arrays).
        virtual void didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) = 0;
        // The page asked for files (an <input type="file">). completion gets
        // the chosen files' addresses, or nothing when the user cancelled.
        // Leaving completion uncalled counts as a cancel.
        using OpenPanelCompletion = std::function<void(std::optional<std::vector<std::string>>)>;
        virtual void runOpenPanel(bool allowsMultipleSelection, OpenPanelCompletion completion) { completion(std::nullopt); }
        // A key press is about to reach the page; false drops it.
        virtual bool shouldDeliverKeyPress(const WebKeyPress&) { return true; }
        // The page called window.close().
        virtual void webViewDidClose() {}
        // The page's process ended unexpectedly; the view shows nothing until
        // the next load.
        virtual void webContentProcessDidTerminate() {}
        // The page at the main frame finished loading (every load, reloads
        // included).
        virtual void didFinishLoad() {}
    };

    using EvaluationCompletion = std::function<void(Result<std::optional<Value>>)>;

    virtual ~WebView() = default;

    virtual void setDelegate(Delegate* delegate) = 0;
    // Pages loaded from file addresses may read other files (their scripts,
    // styles and data next to them).
    virtual void setAllowFileAccessFromFileURLs(bool allow) = 0;
    // Script run in the main frame of every page once its document has loaded.
    virtual void addUserScriptAtDocumentEnd(const std::string& source) = 0;
    // Makes window.webkit.messageHandlers.<name> available to the page.
    virtual void addScriptMessageHandler(const std::string& name) = 0;
    // Loads the page at this file path (absolute).
    virtual void loadFileURL(const std::filesystem::path& file) = 0;
    // Evaluates script in the page's main frame. completion (optional) gets
    // the result's JSON reading, or the script's error.
    virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) = 0;
};

}  // namespace tralivo
