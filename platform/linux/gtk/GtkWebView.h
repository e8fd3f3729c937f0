#pragma once

#include <memory>

#include "base/Colour.h"
#include "platform/api/WebView.h"

typedef struct _GtkWidget GtkWidget;

namespace tralivo::native {

// The web view role on WebKitGTK 4.1 (GTK 3). Needs GTK initialised on the
// calling thread (gtk_init) and a running GLib main loop for anything to
// happen. A window backend embeds widget().
class GtkWebView final : public WebView {
public:
    GtkWebView();
    ~GtkWebView() override;
    GtkWebView(const GtkWebView&) = delete;
    GtkWebView& operator=(const GtkWebView&) = delete;

    void setDelegate(Delegate* delegate) override;
    void setAllowFileAccessFromFileURLs(bool allow) override;
    void addUserScriptAtDocumentEnd(const std::string& source) override;
    void addScriptMessageHandler(const std::string& name) override;
    void loadFileURL(const std::filesystem::path& file) override;
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override;

    // The page's own background shows through where it is transparent.
    void setTransparentBackground();
    // The colour shown where the page paints no background of its own.
    void setBackgroundColour(const RGBAColour& colour);
    // Draws the page without the GPU: no OpenGL set-up at the first frame
    // (on a cold start, loading the GL drivers costs far more than the page
    // itself; a page of text and form fields gains nothing from it).
    void renderWithoutAcceleration();
    // The WebKitWebView widget, owned by this object.
    GtkWidget* widget() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tralivo::native
