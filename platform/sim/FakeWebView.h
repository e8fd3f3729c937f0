#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/WebView.h"

namespace tralivo::sim {

// A web view without a page. It records how it was set up and every script
// it was asked to evaluate; the test plays the page: posting messages, asking
// for files, pressing keys, closing. Everything happens at once, inside the
// call that causes it.
class FakeWebView final : public WebView {
public:
    void setDelegate(Delegate* delegate) override { delegate_ = delegate; }
    void setAllowFileAccessFromFileURLs(bool allow) override { allowsFileAccessFromFileURLs = allow; }
    void addUserScriptAtDocumentEnd(const std::string& source) override { userScripts.push_back(source); }
    void addScriptMessageHandler(const std::string& name) override { messageHandlers.push_back(name); }
    void loadFileURL(const std::filesystem::path& file) override { loadedFiles.push_back(file); }
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override {
        evaluatedScripts.push_back(script);
        if (completion) completion(evaluationResult ? evaluationResult(script) : Result<std::optional<Value>>(std::nullopt));
    }

    // The page's side. A message reaches the delegate only through a
    // registered handler; says whether it did.
    bool postMessage(const std::string& handler, const std::optional<Value>& body) {
        if (!delegate_ || std::find(messageHandlers.begin(), messageHandlers.end(), handler) == messageHandlers.end())
            return false;
        delegate_->didReceiveScriptMessage(handler, body);
        return true;
    }
    // Whether the key would reach the page.
    bool pressKey(const std::string& keyName) {
        return !delegate_ || delegate_->shouldDeliverKeyPress(WebKeyPress{keyName});
    }
    void requestFiles(bool allowsMultiple, Delegate::OpenPanelCompletion completion) {
        if (delegate_) delegate_->runOpenPanel(allowsMultiple, std::move(completion));
    }
    void closeFromPage() {
        if (delegate_) delegate_->webViewDidClose();
    }
    // The page finished loading.
    void finishLoad() {
        if (delegate_) delegate_->didFinishLoad();
    }
    void terminateWebProcess() {
        if (delegate_) delegate_->webContentProcessDidTerminate();
    }
    Delegate* delegate() const { return delegate_; }

    // What evaluations answer; unset: nothing.
    std::function<Result<std::optional<Value>>(const std::string& script)> evaluationResult;

    bool allowsFileAccessFromFileURLs = false;
    std::vector<std::string> userScripts;
    std::vector<std::string> messageHandlers;
    std::vector<std::filesystem::path> loadedFiles;
    std::vector<std::string> evaluatedScripts;

private:
    Delegate* delegate_ = nullptr;
};

}  // namespace tralivo::sim
